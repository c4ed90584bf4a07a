// The whole host sequence on arbitrary bytes: open (the kind is fixed per
// target by ARCHIVE_KIND), section, a paged listing with saved and restored
// positions, extraction of every record by number and by locator, a few
// explicit positions, a foreign SaveData, a second open without close,
// close and free.
//
// The first two input bytes steer the host; the rest is the archive.
//   byte 0: bits 0-2 stop after every n-th record of a call (0: never)
//           bit 3    list every page twice (restore the position saved before it)
//           bit 4    stop at every pause break
//           bits 5-6 character set: UTF-8, Latin-1, 16-bit wide, double-byte
//           bit 7    no 64-bit stream operations
//   byte 1: bit 0    the stream names itself in 16-bit units
//           bit 1    restore a SaveData made of the archive's last 32 bytes
//           bit 2    open a second time without a close in between
//           bit 3    reads deliver at most 1 + (byte 1 >> 4) * 61 bytes
//           bits 4-7 explicit position to extract: offset = value * 509
//
// What must hold: results from the documented sets, every failure reported
// the way the host expects, no record seen twice with different content,
// extraction by number and by locator identical, an extraction reported as
// good equal to the bytes a reference reader takes from the input, and every
// host block and lock given back.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_host.h"
#include "lzw_encoder.h"

using namespace fuzzhost;

namespace {

constexpr uint32_t Kind = ARCHIVE_KIND;
constexpr uint32_t MaxCalls = 4096;
constexpr size_t MaxDecoded = 32u << 20;
constexpr uint32_t ExtractFirst = 12, ExtractLast = 4;

const uint32_t CharSets[4] = {CharSetUtf8, HostCharSetLatin1, CharSetWide16, HostCharSetDbcsJis};

// The bytes behind a stream position in the data a reference reader sees:
// the plain archive, or what the reference decoder made of the .Z file.
struct DataView {
    bool ok = false;
    std::vector<uint8_t> plain; // the whole data stream
    std::vector<roroz_test::ZClearPoint> clears;
    uint64_t trailingBits = 0; // bits after the last whole code

    // Index in `plain` of (pos, offset), or -1 when it names no place.
    int64_t Index(uint32_t pos, uint32_t offset) const {
        if (Kind == RorozKindTar) return pos;
        if (pos == 3) return offset;
        for (const auto &c : clears)
            if (c.resumeOffset == pos) return static_cast<int64_t>(c.outputOffset + offset);
        return -1;
    }
};

DataView MakeView(const uint8_t *data, size_t size) {
    DataView v;
    if (Kind == RorozKindTar) {
        v.ok = true;
        v.plain.assign(data, data + size);
        return v;
    }
    roroz_test::DecodeOptions o;
    o.maxOutput = MaxDecoded;
    roroz_test::DecodeResult r = roroz_test::DecodeZ(data, size, o);
    v.ok = r.ok;
    v.trailingBits = r.trailingBits;
    v.plain = std::move(r.data);
    v.clears = std::move(r.clears);
    return v;
}

// An entry whose first header is an extended one ('x') or an old-style sparse
// one ('S'): its data do not follow that header as they are.
bool ExtendedOrSparse(const uint8_t *h) { return h[156] == 'x' || h[156] == 'S'; }

// What a tar entry at `at` of `size` bytes holds, read straight from the
// data stream (only entries without a long name, an extended header or a
// sparse map, whose data follow the header). The size is the listed one: a
// blank size field keeps the value of the entry before.
bool ReferenceEntry(const DataView &v, int64_t at, uint64_t size, std::vector<uint8_t> *out) {
    if (!v.ok || at < 0 || static_cast<uint64_t>(at) + 512 > v.plain.size()) return false;
    const uint8_t *h = v.plain.data() + at;
    if (std::memcmp(h, "././@LongLink", 14) == 0 || ExtendedOrSparse(h)) return false;
    const uint64_t start = static_cast<uint64_t>(at) + 512;
    if (size > v.plain.size() - start) return false;
    out->assign(v.plain.begin() + static_cast<long>(start), v.plain.begin() + static_cast<long>(start + size));
    return true;
}

bool FieldBlank(const uint8_t *f, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (f[i] != 0 && f[i] != ' ') return false;
    return true;
}

// Where the data of the entry whose first header is at `at` begin, when its
// real header leaves the size blank: such a header keeps the size of the
// header read before it, which for an extraction is not the one the listing
// read before. -1 when the size field is not blank (or the place is unknown).
// A long name runs over name blocks up to the first whose last byte is NUL,
// or up to an all-zero block right after a full one.
int64_t BlankSizeDataStart(const DataView &v, int64_t at) {
    auto zero = [](const uint8_t *b) { return std::all_of(b, b + 512, [](uint8_t c) { return c == 0; }); };
    auto block = [&](int64_t b) -> const uint8_t * {
        return b >= 0 && static_cast<uint64_t>(b) + 512 <= v.plain.size() ? v.plain.data() + b : nullptr;
    };
    const uint8_t *h = v.ok ? block(at) : nullptr;
    if (h == nullptr || ExtendedOrSparse(h)) return -1;
    if (std::memcmp(h, "././@LongLink", 14) == 0) {
        int64_t b = at + 512;
        const uint8_t *n = block(b);
        if (n == nullptr || zero(n)) return -1;
        while (n[511] != 0) {
            n = block(b += 512);
            if (n == nullptr) return -1;
            if (zero(n)) break;
        }
        at = b + 512;
        h = block(at);
        if (h == nullptr || h[156] == 'S') return -1;
    }
    return FieldBlank(h + 124, 12) ? at + 512 : -1;
}

void CheckExtraction(const Extracted &x, const Record &r, bool tar, const DataView &view) {
    FUZZ_CHECK(x.result == 0);
    if (x.failed != 0) return;
    if (tar) {
        FUZZ_CHECK(x.lastPercent == 100);
        const int64_t blankStart = BlankSizeDataStart(view, view.Index(r.pos, r.offset));
        if (blankStart >= 0) {
            // Its size came from elsewhere; its bytes are still the ones after its header.
            const uint64_t start = static_cast<uint64_t>(blankStart);
            if (start + x.bytes.size() <= view.plain.size())
                FUZZ_CHECK(std::equal(x.bytes.begin(), x.bytes.end(), view.plain.begin() + blankStart));
            return;
        }
        FUZZ_CHECK(x.bytes.size() == r.size || x.bytes.size() >= (64u << 20));
        std::vector<uint8_t> expected;
        if (x.bytes.size() < (64u << 20) && ReferenceEntry(view, view.Index(r.pos, r.offset), r.size, &expected))
            FUZZ_CHECK(x.bytes == expected);
    } else if (view.ok && x.bytes.size() < (64u << 20)) {
        // The reference drops a last code that lacks bits; the module decodes
        // it with the missing bits as zero, so it may give one string more.
        FUZZ_CHECK(x.bytes.size() >= view.plain.size() &&
                   std::equal(view.plain.begin(), view.plain.end(), x.bytes.begin()));
        if (view.trailingBits == 0) FUZZ_CHECK(x.bytes.size() == view.plain.size());
    }
}

// One VwStreamRead call; the recorder numbers its records from the saved index.
int32_t ReadCall(Recorder &rec, MemStream &s, bool *ended, bool *emitted) {
    SaveData save{};
    VwGetData(&save, rec.proc);
    rec.nextNumber = save.recordIndex;
    rec.current = Record{};
    rec.inText = false;
    rec.inCall = 0;
    const size_t breaksBefore = rec.breaks.size();
    const size_t errorsBefore = rec.errors.size();
    const int32_t r = VwStreamRead(&s.ops, rec.proc);
    FUZZ_CHECK(r == 0 || r == 1);
    *ended = false;
    *emitted = rec.inCall != 0;
    for (size_t i = breaksBefore; i < rec.breaks.size(); ++i)
        if (rec.breaks[i] == BreakEndOfData) *ended = true;
    const size_t newErrors = rec.errors.size() - errorsBefore;
    // A call ends in exactly one way: a stop, the end break, or an error report.
    if (r == 0) FUZZ_CHECK(newErrors == 0 && (*ended || *emitted));
    if (r == 1) FUZZ_CHECK(newErrors == 1 ? !*ended : (newErrors == 0 && *ended));
    // The end break is the last thing a call sends.
    if (*ended) FUZZ_CHECK(rec.breaks.back() == BreakEndOfData);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 2) return 0;
    const uint8_t c0 = input[0], c1 = input[1];
    const uint8_t *data = input + 2;
    const size_t n = size - 2;

    const HostBalance balance;
    MemStream s(data, n);
    s.no64 = (c0 & 0x80) != 0;
    s.wideName = (c1 & 1) != 0;
    s.name = Kind == RorozKindTar ? "fuzz.tar" : "fuzz.tar.Z";
    if (c1 & 8) s.maxRead = 1 + (c1 >> 4) * 61u;
    s.Reset();

    void *proc = VwAllocProc();
    FUZZ_CHECK(proc != nullptr);
    Recorder rec;
    rec.Register(proc);
    rec.stopEvery = c0 & 7;
    rec.stopAtPause = (c0 & 0x10) != 0;
    balance.CheckLocks(1); // the instance block stays locked

    OpenInfo info{};
    info.defaultCharSet = CharSets[(c0 >> 5) & 3];
    int32_t r = VwStreamOpen(&s.ops, Kind, 0, &info, proc);
    FUZZ_CHECK(r == 0 || r == 9);
    if (r != 0) {
        balance.CheckLocks(1);
        // Nothing is open: listing and extraction refuse, with a report.
        bool ended, emitted;
        FUZZ_CHECK(ReadCall(rec, s, &ended, &emitted) == 1 && rec.errors.size() == 1 && !emitted);
        Extracted x = ExtractRecordNumber(rec, &s.ops, 0);
        FUZZ_CHECK(x.result == 9);
        VwStreamClose(&s.ops, proc);
        VwFreeProc(proc);
        balance.CheckAll();
        return 0;
    }
    const bool tar = std::strcmp(info.typeName, "Tar") == 0;
    FUZZ_CHECK(tar || (Kind == RorozKindCompress && std::strcmp(info.typeName, "UNIX Compress") == 0));
    FUZZ_CHECK(info.kindClass == 5);
    rec.tar = tar;
    balance.CheckLocks(2); // and the entry name buffer
    FUZZ_CHECK(VwStreamSection(&s.ops, proc) == 0);

    // The paged listing, as a host with a window of records drives it.
    SaveData before{};
    VwGetData(&before, proc);
    bool replayed = false, ended = false, emitted = false;
    int32_t last = 0;
    uint32_t calls = 0;
    for (; calls < MaxCalls; ++calls) {
        last = ReadCall(rec, s, &ended, &emitted);
        balance.CheckLocks(2);
        if (ended || last != 0) break;
        if ((c0 & 8) && !replayed) {
            VwSetData(&before, proc);
            replayed = true;
            continue;
        }
        replayed = false;
        VwGetData(&before, proc);
    }
    // A listing that goes on makes progress: it ends, fails, or lists a record per call.
    FUZZ_CHECK(calls == MaxCalls || ended || last != 0);
    if (!tar) FUZZ_CHECK(rec.records.size() == 1);
    // A plain tar archive is passed over by seeks: every record needs its header block.
    if (Kind == RorozKindTar) FUZZ_CHECK(rec.records.size() * 512 <= n);

    // Every record (the first and the last ones of a long listing), by number
    // and by locator: the same outcome, and the right bytes when it is good.
    const DataView view = MakeView(data, n);
    const uint32_t count = static_cast<uint32_t>(rec.records.size());
    for (uint32_t i = 0; i < count; ++i) {
        if (i >= ExtractFirst && i + ExtractLast < count) continue;
        const Record &record = rec.records[i];
        FUZZ_CHECK(record.hasLocator);
        Extracted byNumber = ExtractRecordNumber(rec, &s.ops, i);
        CheckExtraction(byNumber, record, tar, view);
        Extracted byLocator = ExtractAt(rec, &s.ops, record.pos, record.offset);
        FUZZ_CHECK(byLocator.result == byNumber.result && byLocator.failed == byNumber.failed &&
                   byLocator.bytes == byNumber.bytes);
        balance.CheckLocks(2);
    }
    // Record numbers the table does not hold, and the position no entry has.
    FUZZ_CHECK(ExtractRecordNumber(rec, &s.ops, count).result == 9);
    FUZZ_CHECK(ExtractRecordNumber(rec, &s.ops, 0xFFFFFFFFu).result == 9);
    FUZZ_CHECK(ExtractAt(rec, &s.ops, 0xFFFFFFFFu, 0xFFFFFFFFu).result == 9);
    // Explicit positions: whatever they name, the call answers in its sets.
    const uint32_t start = Kind == RorozKindTar ? 0 : 3;
    ExtractAt(rec, &s.ops, start, 0);
    ExtractAt(rec, &s.ops, start, (c1 >> 4) * 509u);
    ExtractAt(rec, &s.ops, static_cast<uint32_t>(n / 2), 0);
    balance.CheckLocks(2);

    // A SaveData from elsewhere: no promise about records, but no harm.
    if ((c1 & 2) && n >= 32) {
        SaveData foreign;
        std::memcpy(&foreign, data + n - 32, sizeof foreign);
        // Offsets beyond the data only make the reader decode to the end of it.
        foreign.resumeOffset &= 0xFFFFF;
        VwSetData(&foreign, proc);
        rec.trusted = false;
        ReadCall(rec, s, &ended, &emitted);
        balance.CheckLocks(2);
        for (uint32_t i = 0; i < 3; ++i) ExtractRecordNumber(rec, &s.ops, i);
        ExtractRecordNumber(rec, &s.ops, foreign.recordIndex);
        balance.CheckLocks(2);
    }

    // A second open on the same instance lets go of the first one's buffers.
    if (c1 & 4) {
        OpenInfo again{};
        again.defaultCharSet = CharSetUtf8;
        FUZZ_CHECK(VwStreamOpen(&s.ops, Kind, 0, &again, proc) == 0);
        balance.CheckLocks(2);
    }

    VwStreamClose(&s.ops, proc);
    balance.CheckLocks(1);
    VwStreamClose(&s.ops, proc); // a second close is harmless
    VwFreeProc(proc);
    balance.CheckAll();
    return 0;
}
