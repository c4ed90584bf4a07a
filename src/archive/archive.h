// Archive filter logic: open and identify, the section and its fields, the
// text of fields, the record listing and the extraction of one entry.
#ifndef ROROZ_ARCHIVE_H
#define ROROZ_ARCHIVE_H

#include "filter_proc.h"
#include "status.h"

namespace roroz {

// Open: clears the data area, checks the input against `fileKind`, finds
// out whether the data are a tar archive and leaves the instance ready for
// listing, its buffers unlocked. Ok, with the type name in `info`;
// Unsupported for a kind the module does not read; BadHeader for input that
// is not what the kind says; ReadFailed; NoMemory.
Status OpenArchive(FilterProc *p, HostStream *stream, uint32_t fileKind, OpenInfo *info);
// Sets tarKind from the data block at (pos, offset): Ok, or ReadFailed.
Status ProbeTar(FilterProc *p, int64_t pos, int64_t offset);

// Section: whether the host's option asks for the notice on compressed
// input, and the section with its fields.
bool WantsCompressNotice(FilterProc *p);
void DefineSection(FilterProc *p);

// Listing, the buffers locked: the records from the saved position on. Ok
// when the host stopped at a break, or the single record of a file without
// tar was listed; End at the end of the archive; BadHeader at a block that
// is no header; Truncated when the input ended inside an entry's data;
// ReadFailed, NoMemory, TableFull.
Status ListRecords(FilterProc *p, HostStream *stream);

// Sends one text field as characters in the archive's character set.
void EmitFieldText(const char *text, uint32_t length, FilterProc *p);

// Stores the current record's position and sends its locator field: Ok,
// or TableFull.
Status AddRecordLocator(uint32_t pos, uint32_t offset, FilterProc *p);

// Extraction, the buffers locked and the call's stream, sink and progress
// stored: positions the reader at the entry the request names (Ok, End when
// it names none, ReadFailed), then copies the entry to the sink (Ok, or the
// first failure of the copy, which also fails the reading: the reader then
// delivers nothing, and the progress calls that follow see `failed` set).
Status LocateEntry(FilterProc *p, const ExtractRequest *request);
Status CopyEntry(FilterProc *p);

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
