// The whole host sequence on arbitrary bytes, driven through the reference
// host's Session and streams with the module linked in: open (the kind is
// fixed per target by ARCHIVE_KIND), section, a paged listing with saved and
// restored positions, extraction of every record by number and by locator, a
// few explicit positions, a foreign SaveData, a second open without close,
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_stream.h"
#include "abi/entry_points.h"
#include "fuzz_support.h"
#include "lzw_encoder.h"
#include "roroz_host_testing.h"

using namespace fuzzsupport;
using roroz::host::Record;
using roroz::host::TestSession;

namespace {

constexpr uint32_t Kind = ARCHIVE_KIND;
constexpr uint32_t MaxCalls = 4096;
constexpr size_t MaxDecoded = 32u << 20;
constexpr size_t MaxKept = 64u << 20; // what an extraction keeps, and where the host cancels
constexpr uint32_t ExtractFirst = 12, ExtractLast = 4;

const uint32_t CharSets[4] = {CharSetUtf8, HostCharSetLatin1, CharSetWide16, HostCharSetDbcsJis};

roroz::host::Module &LinkedIn() {
    static const std::unique_ptr<roroz::host::Module> m = [] {
        std::string error;
        auto linked = roroz::host::LinkedModule(&VwGetRtns, &VwGetInfo, &error);
        if (!linked) Fail(error.c_str());
        return linked;
    }();
    return *m;
}

// What no host may ever see, checked on every output routine call as it
// arrives; the session assembles the records.
struct CallChecker final : roroz::host::RoutineObserver {
    bool tar = true; // six fields a record (name, size, date, owner, group, locator), else two
    bool inText = false;
    uint32_t fields = 0; // texts and values of the record so far
    bool hasLocator = false;
    bool ended = false; // the end break of the listing call arrived

    uint32_t LocatorField() const { return tar ? 5 : 1; }
    void StartCall() {
        inText = false;
        fields = 0;
        hasLocator = false;
        ended = false;
    }
    // The end break is the last thing a call sends.
    void NotEnded() const { FUZZ_CHECK(!ended); }

    void BeginText() override {
        NotEnded();
        FUZZ_CHECK(!inText);
        // Texts: the name, and for tar the owner and the group.
        FUZZ_CHECK(fields == 0 || (tar && (fields == 3 || fields == 4)));
        inText = true;
    }
    void OutChar(uint32_t) override { FUZZ_CHECK(inText); }
    void OutTextEnd(uint32_t code) override {
        FUZZ_CHECK(code == 13 && inText);
        inText = false;
        ++fields;
    }
    void OutFieldData(const void *value) override {
        NotEnded();
        FUZZ_CHECK(value != nullptr && !inText);
        if (!(tar && (fields == 1 || fields == 2))) {
            FUZZ_CHECK(fields == LocatorField());
            RecordLocator loc;
            std::memcpy(&loc, value, sizeof loc);
            FUZZ_CHECK(loc.length == 16);
            hasLocator = true;
        }
        ++fields;
    }
    void OutBreak(uint32_t kind, uint32_t detail) override {
        NotEnded();
        FUZZ_CHECK(detail == 0 && !inText);
        FUZZ_CHECK(kind == BreakRecord || kind == BreakPause || kind == BreakEndOfData);
        if (kind == BreakEndOfData) ended = true;
        if (kind != BreakRecord) {
            FUZZ_CHECK(fields == 0);
            return;
        }
        // Every field came, the locator only when the record is new to the table.
        FUZZ_CHECK(fields == LocatorField() + (hasLocator ? 1 : 0));
        fields = 0;
        hasLocator = false;
    }
    void ReportError(uint32_t code) override {
        NotEnded();
        FUZZ_CHECK(code == RorozErrorRead || code == RorozErrorOption || code == RorozErrorRequest);
    }
    void SetSectionName(const char *name) override {
        FUZZ_CHECK(name != nullptr && std::strcmp(name, "Archive Section") == 0);
    }
};

// An extraction into memory, as the host saw it.
struct Extracted {
    int32_t result = -1;
    uint16_t failed = 0;
    std::vector<uint8_t> bytes;
    uint32_t lastPercent = 0;
    std::vector<uint32_t> errors;
};

Extracted Extract(TestSession &session, const ExtractRequest &req) {
    Extracted x;
    auto write = [&x](const uint8_t *data, uint32_t count) -> uint32_t {
        FUZZ_CHECK(data != nullptr && count >= 1 && count <= 8192);
        // Bytes from the work buffer must be readable in full (ASan checks the copy).
        if (x.bytes.size() < MaxKept) x.bytes.insert(x.bytes.end(), data, data + count);
        return count;
    };
    auto progress = [](uint32_t percent, uint64_t done, uint64_t total) -> int32_t {
        FUZZ_CHECK(percent <= 100);
        if (total != 0 && percent != 100) FUZZ_CHECK(done <= total);
        // A host that has seen enough cancels: the holes of a sparse file cost
        // no input, so a few bytes can name an entry of any size.
        return done >= MaxKept ? 1 : 0;
    };
    // failedOut must be written, whatever the outcome.
    session.failedOutBefore = 0xEEEE;
    const roroz::host::ExtractResult r = session.Extract(req, write, progress);
    x.result = r.result;
    x.failed = r.failed;
    x.errors = r.errors;
    if (r.progressCalls != 0) x.lastPercent = r.lastProgress.percent;
    FUZZ_CHECK(x.result == RorozResultOk || x.result == RorozResultBadInput);
    FUZZ_CHECK(x.failed == 0 || x.failed == 1);
    if (x.result == RorozResultBadInput) {
        // Refused: reported, and nothing was handed over.
        FUZZ_CHECK(x.failed == 0 && x.bytes.empty() && r.progressCalls == 0 && r.writes == 0);
        FUZZ_CHECK(x.errors.size() == 1 && x.errors[0] == RorozErrorRead);
    } else {
        FUZZ_CHECK(x.errors.empty());
    }
    return x;
}

Extracted ExtractRecordNumber(TestSession &session, uint32_t n) {
    ExtractRequest req{};
    req.recordNumber = n;
    return Extract(session, req);
}

Extracted ExtractAt(TestSession &session, uint32_t pos, uint32_t offset) {
    ExtractRequest req{};
    req.flags = ExtractByPosition;
    req.pos = pos;
    req.offset = offset;
    req.recordNumber = 0xFFFFFFFFu; // must be ignored
    return Extract(session, req);
}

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

bool FieldBlank(const uint8_t *f, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (f[i] != 0 && f[i] != ' ') return false;
    return true;
}

constexpr int64_t ExtendedChain = -2;

const uint8_t *BlockAt(const DataView &v, int64_t b) {
    return v.ok && b >= 0 && static_cast<uint64_t>(b) + 512 <= v.plain.size() ? v.plain.data() + b : nullptr;
}

// A long-name header, by the reader's rule: the assembled name (the prefix
// counts in a ustar archive) is "././@LongLink".
bool LongLinkHeader(const DataView &v, const uint8_t *h) {
    const uint8_t *first = BlockAt(v, 0);
    const bool ustar = first != nullptr && std::memcmp(first + 257, "ustar", 6) == 0;
    return std::memcmp(h, "././@LongLink", 14) == 0 && !(ustar && h[345] != 0);
}

// The real header of the entry whose first header is at `at`, past its long
// names (a long name runs over name blocks up to the first whose last byte is
// NUL, or up to an all-zero block right after a full one; a second long name
// may follow). -1 when the place is unknown; ExtendedChain when an extended
// header or a sparse map lies in between, which the reference does not read.
int64_t RealHeader(const DataView &v, int64_t at) {
    auto zero = [](const uint8_t *b) { return std::all_of(b, b + 512, [](uint8_t c) { return c == 0; }); };
    const uint8_t *h = BlockAt(v, at);
    while (h != nullptr && LongLinkHeader(v, h)) {
        int64_t b = at + 512;
        const uint8_t *n = BlockAt(v, b);
        if (n == nullptr || zero(n)) return -1;
        while (n[511] != 0) {
            n = BlockAt(v, b += 512);
            if (n == nullptr) return -1;
            if (zero(n)) break;
        }
        at = b + 512;
        h = BlockAt(v, at);
    }
    if (h == nullptr) return -1;
    return h[156] == 'x' || h[156] == 'S' ? ExtendedChain : at;
}

// What a tar entry at `at` of `size` bytes holds, read straight from the
// data stream (only entries without a long name, whose data follow the
// header). The size is the listed one: a blank size field keeps the value of
// the entry before.
bool ReferenceEntry(const DataView &v, int64_t at, uint64_t size, std::vector<uint8_t> *out) {
    if (RealHeader(v, at) != at || at < 0) return false;
    const uint64_t start = static_cast<uint64_t>(at) + 512;
    if (size > v.plain.size() - start) return false;
    out->assign(v.plain.begin() + static_cast<long>(start), v.plain.begin() + static_cast<long>(start + size));
    return true;
}

// Where the data of the entry whose first header is at `at` begin, when its
// real header leaves the size blank: such a header keeps the size of the
// header read before it, which for an extraction is not the one the listing
// read before. -1 when the size field is not blank (or the place is unknown).
int64_t BlankSizeDataStart(const DataView &v, int64_t at) {
    const int64_t real = RealHeader(v, at);
    if (real < 0) return -1;
    return FieldBlank(BlockAt(v, real) + 124, 12) ? real + 512 : -1;
}

void CheckExtraction(const Extracted &x, const Record &r, bool tar, const DataView &view) {
    FUZZ_CHECK(x.result == 0);
    if (x.failed != 0) return;
    if (tar) {
        FUZZ_CHECK(x.lastPercent == 100);
        // Extended headers set the size and sparse maps the bytes: by number
        // and by locator agree (checked by the caller), nothing more is known.
        if (RealHeader(view, view.Index(r.pos, r.offset)) == ExtendedChain) return;
        const int64_t blankStart = BlankSizeDataStart(view, view.Index(r.pos, r.offset));
        if (blankStart >= 0) {
            // Its size came from elsewhere; its bytes are still the ones after its header.
            const uint64_t start = static_cast<uint64_t>(blankStart);
            if (start + x.bytes.size() <= view.plain.size())
                FUZZ_CHECK(std::equal(x.bytes.begin(), x.bytes.end(), view.plain.begin() + blankStart));
            return;
        }
        FUZZ_CHECK(x.bytes.size() == r.size || x.bytes.size() >= MaxKept);
        std::vector<uint8_t> expected;
        if (x.bytes.size() < MaxKept && ReferenceEntry(view, view.Index(r.pos, r.offset), r.size, &expected))
            FUZZ_CHECK(x.bytes == expected);
    } else if (view.ok && x.bytes.size() < MaxKept) {
        // The reference drops a last code that lacks bits; the module decodes
        // it with the missing bits as zero, so it may give one string more.
        FUZZ_CHECK(x.bytes.size() >= view.plain.size() &&
                   std::equal(view.plain.begin(), view.plain.end(), x.bytes.begin()));
        if (view.trailingBits == 0) FUZZ_CHECK(x.bytes.size() == view.plain.size());
    }
}

// One VwStreamRead call, its breaks answered as `paging` says: it ends in
// exactly one way, and a record listed again is the same record.
roroz::host::ListResult ReadCall(TestSession &session, CallChecker &checker,
                                 const roroz::host::ListOptions &paging, bool trusted) {
    checker.StartCall();
    const roroz::host::ListResult c = session.ReadOnce(paging);
    FUZZ_CHECK(c.result == 0 || c.result == 1);
    FUZZ_CHECK(c.ended == checker.ended);
    checker.ended = false; // the calls that follow are new ones
    // A call ends in exactly one way: a stop, the end break, or an error report.
    if (c.result == 0) FUZZ_CHECK(c.errors.empty() && (c.ended || c.emitted != 0));
    if (c.result == 1)
        FUZZ_CHECK(c.errors.size() == 1 ? !c.ended : (c.errors.empty() && c.ended));
    // After a foreign SaveData only the shape of the calls is checked.
    if (trusted) FUZZ_CHECK(c.conflicts == 0);
    return c;
}

std::unique_ptr<roroz::host::Stream> MakeStream(const uint8_t *data, size_t n, uint8_t c0, uint8_t c1) {
    const std::string name = Kind == RorozKindTar ? "fuzz.tar" : "fuzz.tar.Z";
    roroz_test::StreamFaults faults;
    faults.no64 = (c0 & 0x80) != 0;
    faults.info24 = faults.no64 ? 1 : 0;
    if (c1 & 8) faults.maxRead = 1 + (c1 >> 4) * 61u;
    auto s = std::make_unique<roroz_test::FakeStream>(std::vector<uint8_t>(data, data + n), name, faults);
    if (c1 & 1) s->SetWideName(std::u16string(name.begin(), name.end()));
    return s;
}

// Everything the session does on one instance; the instance is freed when
// the session goes.
void Run(const uint8_t *data, size_t n, uint8_t c0, uint8_t c1, const HostBalance &balance) {
    roroz::host::Module &module = LinkedIn();
    const std::unique_ptr<roroz::host::Stream> stream = MakeStream(data, n, c0, c1);
    HostStream *s = stream->get();

    TestSession session(module);
    FUZZ_CHECK(session.allocated());
    CallChecker checker;
    session.observer = &checker;
    balance.CheckLocks(1); // the instance block stays locked

    roroz::host::ListOptions paging;
    paging.pageSize = c0 & 7;
    paging.stopAtPause = (c0 & 0x10) != 0;

    const int32_t r = session.Open(s, Kind, CharSets[(c0 >> 5) & 3]);
    FUZZ_CHECK(r == RorozResultOk || r == RorozResultBadInput);
    if (r != RorozResultOk) {
        balance.CheckLocks(1);
        // Nothing is open: listing and extraction refuse, with a report.
        const roroz::host::ListResult c = ReadCall(session, checker, paging, true);
        FUZZ_CHECK(c.result == 1 && session.errors().empty() && c.errors.size() == 1 && c.emitted == 0);
        FUZZ_CHECK(ExtractRecordNumber(session, 0).result == RorozResultBadInput);
        return;
    }
    const OpenInfo &info = session.openInfo();
    const bool tar = std::strcmp(info.typeName, "Tar") == 0;
    FUZZ_CHECK(tar || (Kind == RorozKindCompress && std::strcmp(info.typeName, "UNIX Compress") == 0));
    FUZZ_CHECK(info.kindClass == RorozKindClass);
    checker.tar = tar;
    balance.CheckLocks(2); // and the entry name buffer
    FUZZ_CHECK(session.Section() == 0);

    // The paged listing, as a host with a window of records drives it.
    SaveData before = session.Save();
    bool replayed = false;
    uint32_t calls = 0;
    roroz::host::ListResult c;
    for (; calls < MaxCalls; ++calls) {
        c = ReadCall(session, checker, paging, true);
        balance.CheckLocks(2);
        if (c.ended || c.result != 0) break;
        if ((c0 & 8) && !replayed) {
            session.Restore(before);
            replayed = true;
            continue;
        }
        replayed = false;
        before = session.Save();
    }
    // A listing that goes on makes progress: it ends, fails, or lists a record per call.
    FUZZ_CHECK(calls == MaxCalls || c.ended || c.result != 0);
    const std::vector<Record> records = session.records();
    if (!tar) FUZZ_CHECK(records.size() == 1);
    // A plain tar archive is passed over by seeks: every record needs its header block.
    if (Kind == RorozKindTar) FUZZ_CHECK(records.size() * 512 <= n);

    // Every record (the first and the last ones of a long listing), by number
    // and by locator: the same outcome, and the right bytes when it is good.
    const DataView view = MakeView(data, n);
    const uint32_t count = static_cast<uint32_t>(records.size());
    for (uint32_t i = 0; i < count; ++i) {
        if (i >= ExtractFirst && i + ExtractLast < count) continue;
        const Record &record = records[i];
        FUZZ_CHECK(record.hasLocator);
        const Extracted byNumber = ExtractRecordNumber(session, i);
        CheckExtraction(byNumber, record, tar, view);
        const Extracted byLocator = ExtractAt(session, record.pos, record.offset);
        FUZZ_CHECK(byLocator.result == byNumber.result && byLocator.failed == byNumber.failed &&
                   byLocator.bytes == byNumber.bytes);
        balance.CheckLocks(2);
    }
    // Record numbers the table does not hold, and the position no entry has.
    FUZZ_CHECK(ExtractRecordNumber(session, count).result == RorozResultBadInput);
    FUZZ_CHECK(ExtractRecordNumber(session, 0xFFFFFFFFu).result == RorozResultBadInput);
    FUZZ_CHECK(ExtractAt(session, 0xFFFFFFFFu, 0xFFFFFFFFu).result == RorozResultBadInput);
    // Explicit positions: whatever they name, the call answers in its sets.
    const uint32_t start = Kind == RorozKindTar ? 0 : 3;
    ExtractAt(session, start, 0);
    ExtractAt(session, start, (c1 >> 4) * 509u);
    ExtractAt(session, static_cast<uint32_t>(n / 2), 0);
    balance.CheckLocks(2);

    // A SaveData from elsewhere: no promise about records, but no harm.
    if ((c1 & 2) && n >= 32) {
        SaveData foreign;
        std::memcpy(&foreign, data + n - 32, sizeof foreign);
        // Offsets beyond the data only make the reader decode to the end of it.
        foreign.resumeOffset &= 0xFFFFF;
        session.Restore(foreign);
        ReadCall(session, checker, paging, false);
        balance.CheckLocks(2);
        for (uint32_t i = 0; i < 3; ++i) ExtractRecordNumber(session, i);
        ExtractRecordNumber(session, foreign.recordIndex);
        balance.CheckLocks(2);
    }

    // A second open on the same instance, without a close, lets go of the
    // first one's buffers (straight through the table: Session::Open closes first).
    if (c1 & 4) {
        OpenInfo again{};
        again.defaultCharSet = CharSetUtf8;
        FUZZ_CHECK(module.streamOpen(s, Kind, 0, &again, session.proc()) == RorozResultOk);
        balance.CheckLocks(2);
    }

    session.Close();
    balance.CheckLocks(1);
    module.streamClose(s, session.proc()); // a second close is harmless
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 2) return 0;
    const HostBalance balance;
    Run(input + 2, size - 2, input[0], input[1], balance);
    balance.CheckAll();
    return 0;
}
