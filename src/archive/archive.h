// Archive filter logic: open and identify, the section and its fields, the
// text of fields, the record listing and the extraction of one entry.
#ifndef ROROZ_ARCHIVE_H
#define ROROZ_ARCHIVE_H

#include "filter_proc.h"

namespace roroz {

// Sets tarKind from the data block at (pos, offset); 1 when reading failed.
int ProbeTar(FilterProc *p, int64_t pos, int64_t offset);

// Sends one text field as characters in the archive's character set.
void EmitFieldText(const char *text, uint32_t length, FilterProc *p);

// Stores the current record's position and sends its locator field.
int AddRecordLocator(uint32_t pos, uint32_t offset, FilterProc *p);

// The MS-DOS packing of a UTC time: time of day low, date high.
uint32_t DosDateTime(uint32_t mtime);

// An archive is open exactly while the entry name buffer exists.
inline bool ArchiveOpen(const FilterProc *p) { return p->entry.nameHandle != 0; }

// A position or offset past 4 GiB does not fit the 32-bit locator; such an
// entry is named by this pair, which no extraction accepts.
constexpr uint32_t NoPosition = 0xFFFFFFFFu;

// Section fields.
constexpr uint32_t SectionType = 5;
constexpr char SectionName[] = "Archive Section";
constexpr uint32_t AttrFirstDay = 84;
constexpr uint32_t FirstDosDay = 2444240; // Julian day of 1980-01-01
constexpr uint32_t AttrField = 79;
constexpr uint32_t OptionCompressNotice = 273246;

} // namespace roroz

#endif // ROROZ_ARCHIVE_H
