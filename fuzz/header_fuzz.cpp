// The tar entry header reader alone (ReadEntryHeader, ReadLongName), and the
// numeric field parsers and the header test against an independent reading
// of the same rules.
//
// Byte 0: bit 0 selects ustar (tarKind 2) or old-style reading; the rest is
// a plain stream of blocks, read entry by entry with the data passed over.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "data/data.h"
#include "abi/entry_points.h"
#include "fuzz_support.h"
#include "roroz/roroz_host.h"
#include "tar/tar.h"

using namespace fuzzsupport;

namespace {

// Octal text (NUL and space passed over anywhere) or base-256 (the bytes
// after the first, big-endian, kept to T's width); false when a byte rejects
// the field.
template <typename T> bool RefNumeric(const uint8_t *f, uint32_t width, T *out) {
    T v = 0;
    if (f[0] >= 0x80) {
        for (uint32_t i = 1; i < width; ++i) v = static_cast<T>(v * 256 + f[i]);
        *out = v;
        return true;
    }
    for (uint32_t i = 0; i < width; ++i) {
        if (f[i] >= '0' && f[i] <= '7') v = static_cast<T>(v * 8 + (f[i] - '0'));
        else if (f[i] != 0 && f[i] != ' ') return false;
    }
    *out = v;
    return true;
}

bool BlankField(const uint8_t *f, uint32_t width) {
    if (f[0] >= 0x80) return width == 1;
    for (uint32_t i = 0; i < width; ++i)
        if (f[i] >= '0' && f[i] <= '7') return false;
    return true;
}

bool RefCheckHeader(const uint8_t *b) {
    static const uint16_t at[5] = {100, 108, 116, 124, 136};
    static const uint16_t width[5] = {8, 8, 8, 12, 12};
    uint32_t v;
    for (int i = 0; i < 5; ++i)
        if (!RefNumeric<uint32_t>(b + at[i], width[i], &v)) return false;
    uint32_t stored = 0;
    if (RefNumeric<uint32_t>(b + 148, 8, &stored)) {
        // Summed over unsigned bytes, or over signed ones as old writers did.
        uint32_t sum = 0;
        int64_t signedSum = 0;
        for (int i = 0; i < 512; ++i) {
            const int byte = (i >= 148 && i < 156) ? 0x20 : b[i];
            sum += static_cast<uint32_t>(byte);
            signedSum += byte >= 0x80 ? byte - 256 : byte;
        }
        if (sum == stored) return true;
        if (signedSum >= 0 && static_cast<uint64_t>(signedSum) == stored) return true;
    }
    uint32_t words = 0;
    for (int i = 0; i < 512; i += 2) words += static_cast<uint32_t>(b[i] << 8 | b[i + 1]);
    return (words & 0xFFFF) == 0;
}

void CheckParsers(const uint8_t *block) {
    for (uint16_t off = 0; off + 12 <= 512; off += 37) {
        for (uint32_t width : {8u, 12u}) {
            uint32_t mine = 0x5A5A5A5A, ref = 0;
            const roroz::Status r = roroz::ParseOctalField(block + off, width, &mine);
            const bool accepted = RefNumeric<uint32_t>(block + off, width, &ref);
            FUZZ_CHECK((r == roroz::Status::Ok) == accepted);
            // A rejected field may have been written up to the bad byte; an
            // accepted blank one is left as it was.
            if (accepted) FUZZ_CHECK(mine == (BlankField(block + off, width) ? 0x5A5A5A5Au : ref));
        }
        uint64_t mine64 = 7, ref64 = 0;
        const bool accepted = RefNumeric<uint64_t>(block + off, 12, &ref64);
        FUZZ_CHECK((roroz::ParseOctalField64(block + off, &mine64) == roroz::Status::Ok) == accepted);
        if (accepted) FUZZ_CHECK(mine64 == (BlankField(block + off, 12) ? 7 : ref64));
    }
    FUZZ_CHECK((roroz::CheckTarHeader(block) == roroz::Status::Ok) == RefCheckHeader(block));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 1) return 0;
    const uint8_t *data = input + 1;
    const size_t n = size - 1;
    for (size_t at = 0; at + 512 <= n && at < 8 * 512; at += 512) CheckParsers(data + at);

    const HostBalance balance;
    const auto s = roroz::host::MemoryStream(std::vector<uint8_t>(data, data + n));
    auto *p = static_cast<roroz::FilterProc *>(VwAllocProc());
    FUZZ_CHECK(p != nullptr);
    p->stream = s->get();
    p->tarKind = (input[0] & 1) ? 2 : 1;
    FUZZ_CHECK(roroz::AllocBuffers(p) == roroz::Status::Ok);
    roroz::LockBuffers(p);
    roroz::EntryInfo &e = p->entry;
    e.nameHandle = SYSNativeAlloc(roroz::NameBufferSize);
    e.name = static_cast<char *>(SYSNativeLock(e.nameHandle));
    e.nameCapacity = roroz::NameBufferSize;
    std::memset(e.name, 0, roroz::NameBufferSize);

    FUZZ_CHECK(roroz::SeekData(p, 0, 0, 512) == roroz::Status::Ok);
    for (int entries = 0; entries < 4096; ++entries) {
        const int64_t before = p->dataPos;
        using roroz::Status;
        const Status r = roroz::ReadEntry(p);
        FUZZ_CHECK(r == Status::Ok || r == Status::End || r == Status::BadHeader || r == Status::ReadFailed);
        // Only a failure of the reading leaves the reader failed.
        FUZZ_CHECK((r == Status::ReadFailed) == (p->failed != 0));
        // The name always ends inside its buffer, which holds what it says.
        FUZZ_CHECK(HostUtilBlockSize(e.nameHandle) == e.nameCapacity);
        FUZZ_CHECK(strnlen(e.name, e.nameCapacity) < e.nameCapacity);
        if (r != Status::Ok) break;
        const size_t len = std::strlen(e.name);
        FUZZ_CHECK(len <= roroz::MaxLongName);
        FUZZ_CHECK(e.baseOffset >= 0 && static_cast<size_t>(e.baseOffset) <= len);
        FUZZ_CHECK(e.typeFlag != 0);
        if (len == 0) FUZZ_CHECK(e.typeFlag == '?');
        FUZZ_CHECK(e.size <= roroz::MaxEntrySize);
        FUZZ_CHECK(std::strlen(e.owner) < roroz::OwnerTextSize && std::strlen(e.group) < roroz::OwnerTextSize);
        FUZZ_CHECK(std::strlen(e.mode) < roroz::ModeTextSize);
        FUZZ_CHECK(std::strlen(e.checksum) < roroz::ChecksumTextSize);
        // The reader stands after the header blocks, at the entry's data.
        FUZZ_CHECK(p->dataPos > before && (p->dataPos - before) % 512 == 0);
        const uint64_t skip = (roroz::StoredSize(p) + 511) / 512 * 512;
        if (skip > n) break;
        if (roroz::SeekData(p, p->dataPos + static_cast<int64_t>(skip), 0, 512) != roroz::Status::Ok) break;
    }

    roroz::UnlockBuffers(p);
    roroz::ReleaseBuffers(p);
    VwFreeProc(p);
    balance.CheckAll();
    return 0;
}
