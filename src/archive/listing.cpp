// The record listing. Each call resumes at the position saved
// in SaveData, emits one record per regular file and stops at the host's
// break or at the end of the archive; the RecordTable notes where every
// record's entry begins, so that an extraction can find it again.

#include <string.h>

#include "archive/archive.h"
#include "data/data.h"
#include "frame/frame.h"
#include "locked_block.h"
#include "tar/tar.h"

namespace roroz {

namespace {

// More than this many blocks in one call of compressed input offers the
// host a pause after each further record.
constexpr uint64_t PauseBlocks = 150;

constexpr uint32_t SecondsPerDay = 86400;
constexpr uint32_t DosEpoch = 315532800; // 1980-01-01 00:00:00 UTC

// The table's real size in entries: 64, doubled each time it filled.
uint32_t TableCapacity(uint32_t written) {
    uint32_t capacity = RecordTableStart;
    while (capacity < written) capacity *= 2;
    return capacity;
}

uint32_t Low32(int64_t v) { return static_cast<uint32_t>(v); }

// Whole blocks of the current entry's stored data.
uint64_t StoredBlocks(const FilterProc *p) { return (StoredSize(p) + BlockSize - 1) / BlockSize; }

bool Fits32(int64_t pos, int64_t offset) {
    return pos >= 0 && pos <= 0xFFFFFFFFll && offset >= 0 && offset <= 0xFFFFFFFFll;
}

Status SingleRecordListing(FilterProc *p) {
    char name[sizeof p->archiveName];
    const uint32_t n = static_cast<uint32_t>(strlen(p->archiveName));
    memcpy(name, p->archiveName, n + 1);
    if (n > 2 && name[n - 2] == '.' && (name[n - 1] & ~0x20) == 'Z') name[n - 2] = 0;
    EmitFieldText(name, static_cast<uint32_t>(strlen(name)), p);
    if (const Status s = AddRecordLocator(Low32(p->save.resumePos), Low32(p->save.resumeOffset), p);
        s != Status::Ok)
        return s;
    OutBreak(p, BreakRecord);
    OutBreak(p, BreakEndOfData);
    return Status::Ok;
}

void EmitRecordFields(FilterProc *p) {
    EntryInfo &e = p->entry;
    EmitFieldText(e.name, static_cast<uint32_t>(strlen(e.name)), p);
    OutFieldData(p, &e.size);
    const uint32_t dos = DosDateTime(e.mtime);
    OutFieldData(p, &dos);
    EmitFieldText(e.owner, static_cast<uint32_t>(strlen(e.owner)), p);
    EmitFieldText(e.group, static_cast<uint32_t>(strlen(e.group)), p);
}

// Passes over the data of the entry just read: Ok, or ReadFailed.
Status PassEntryData(FilterProc *p, HostStream *stream, uint64_t blocks) {
    if (!p->compressed) {
        // A seek or tell that fails would make entry data pass for headers, or
        // lose the position of every record after it.
        if (StreamSeekTo(stream, static_cast<int64_t>(blocks * BlockSize), 1) != 0) return Status::ReadFailed;
        p->dataOffset = 0;
        p->dataPos = StreamTellPos(stream);
        return p->dataPos < 0 ? Status::ReadFailed : Status::Ok;
    }
    for (uint64_t i = 0; i < blocks && !p->atEnd; ++i)
        if (ReadChunk(p, BlockSize).status == Status::ReadFailed) return Status::ReadFailed;
    return Status::Ok;
}

Status TarListing(FilterProc *p, HostStream *stream) {
    uint64_t blockCount = 0;
    uint32_t listed = 0;
    // Where the current entry's first header lies, in full 64 bits.
    int64_t headerPos = p->save.resumePos, headerOffset = p->save.resumeOffset;
    bool kept = p->haveEntry && static_cast<uint64_t>(p->entryPos) == static_cast<uint64_t>(p->save.resumePos) &&
                static_cast<uint64_t>(p->entryOffset) == static_cast<uint64_t>(p->save.resumeOffset);
    Status s;
    if (kept) {
        // The entry at the resume position is still held and its data passed.
        s = SeekData(p, p->dataPos, p->dataOffset, BlockSize);
        blockCount = StoredBlocks(p) + 1;
    } else {
        s = SeekData(p, p->save.resumePos, p->save.resumeOffset, BlockSize);
    }
    if (s != Status::Ok) return s;
    for (;;) {
        if (!kept) {
            p->haveEntry = 0;
            headerPos = p->dataPos;
            headerOffset = p->dataOffset;
            const bool fits = Fits32(headerPos, headerOffset);
            p->entryPos = fits ? Low32(headerPos) : NoPosition;
            p->entryOffset = fits ? Low32(headerOffset) : NoPosition;
            if ((s = ReadEntry(p)) != Status::Ok) return s;
            // Extended headers, long names and sparse maps count as the header.
            const uint64_t blocks = StoredBlocks(p);
            if ((s = PassEntryData(p, stream, blocks)) != Status::Ok) return s;
            blockCount += blocks + 1;
            p->haveEntry = 1;
        }
        kept = false;

        // Only regular files with a name are records; a contiguous file ('7')
        // is a regular file to every reader that has no use for contiguity.
        if (p->entry.name[0] == 0 || (p->entry.typeFlag != '0' && p->entry.typeFlag != '7')) continue;
        // The input ended inside this entry's data: the archive is cut.
        if (p->atEnd) return Status::Truncated;

        EmitRecordFields(p);
        p->save.resumePos = p->dataPos;
        p->save.resumeOffset = p->dataOffset;
        const bool fits = Fits32(headerPos, headerOffset);
        if ((s = AddRecordLocator(fits ? Low32(headerPos) : NoPosition, fits ? Low32(headerOffset) : NoPosition,
                                  p)) != Status::Ok) {
            // The record was not stored: a later call lists this entry again.
            p->save.resumePos = headerPos;
            p->save.resumeOffset = headerOffset;
            return s;
        }
        // The host asked to stop.
        if (OutBreak(p, BreakRecord)) return Status::Ok;
        if (p->compressed) {
            if (blockCount > PauseBlocks && listed > 1 && OutBreak(p, BreakPause)) return Status::Ok;
            ++listed;
        }
    }
}

} // namespace

Status ListRecords(FilterProc *p, HostStream *stream) {
    return p->tarKind == RorozTarNone ? SingleRecordListing(p) : TarListing(p, stream);
}

uint32_t DosDateTime(uint32_t mtime) {
    const uint32_t days = mtime / SecondsPerDay;
    const uint32_t s = mtime % SecondsPerDay;
    const uint32_t low = (s % 60) / 2 + ((s / 60) % 60) * 32 + (s / 3600) * 2048;
    if (mtime < DosEpoch) return low | (0x0021u << 16);
    // The Gregorian calendar from a day count, in 400-year eras of 146097
    // days, with years starting on 1 March so that the leap day comes last.
    const uint32_t z = days + 719468;
    const uint32_t era = z / 146097;
    const uint32_t doe = z - era * 146097;
    const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint32_t mp = (5 * doy + 2) / 153;
    const uint32_t day = doy - (153 * mp + 2) / 5 + 1;
    const uint32_t month = mp < 10 ? mp + 3 : mp - 9;
    const uint32_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const uint32_t high = day + month * 32 + (year - 1980) * 512;
    return low | (high << 16);
}

Status AddRecordLocator(uint32_t pos, uint32_t offset, FilterProc *p) {
    SaveData &s = p->save;
    // A restored position may name records this table already holds: they
    // are counted, not stored again.
    if (s.recordIndex < s.recordCount && s.recordIndex < p->recordsWritten) {
        ++s.recordIndex;
        return Status::Ok;
    }
    // Nothing the host restored can make the table write past what it holds.
    if (s.recordIndex > p->recordsWritten) return Status::TableFull;
    // The block's real size follows what was written; the capacity the host
    // sees in SaveData changes only here, when the index reaches it.
    const uint32_t capacity = TableCapacity(p->recordsWritten);
    const bool full = s.recordIndex >= s.recordCapacity;
    {
        LockedBlock<RecordEntry> table(p->recordTableHandle);
        if (s.recordIndex >= capacity) {
            const uint32_t grown = capacity * 2;
            if (!table.Grow(grown * sizeof(RecordEntry))) return Status::TableFull;
            memset(table.get() + capacity, 0, (grown - capacity) * sizeof(RecordEntry));
        }
        if (full) s.recordCapacity *= 2;
        table[s.recordIndex] = RecordEntry{pos, offset};
    }
    ++s.recordIndex;
    s.recordCount = s.recordIndex;
    if (s.recordIndex > p->recordsWritten) p->recordsWritten = s.recordIndex;
    const RecordLocator locator{sizeof(RecordLocator), pos, offset};
    OutFieldData(p, &locator);
    return Status::Ok;
}

} // namespace roroz
