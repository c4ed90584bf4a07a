// Extraction of one entry: locating it, the chunks handed to the sink, the
// progress calls, cancel and the failure outcomes.

#include "archive_support.h"

using namespace archive_test;
using roroz::host::ExtractResult;

namespace {

// Both triggers are compared with a running count that starts at 1, so the default 0 matches no
// call and the sink accepts everything.
struct Sink {
    std::vector<uint32_t> writes;
    Bytes bytes;
    int failAt = 0; // this write (from 1) stores a wrong count
    int cancelAt = 0; // this progress call (from 1) cancels
    int progressCalls = 0;
    std::vector<std::string> progress;
};

// Drives one extraction through the session with callbacks that record into the sink. The position
// and offset are always filled in, but count only when byPosition sets the flag; otherwise the
// record number locates the entry.
ExtractResult Extract(Opened &o, uint32_t record, Sink &sink, bool byPosition = false, uint32_t pos = 0,
                      uint32_t offset = 0) {
    ExtractRequest req{};
    req.recordNumber = record;
    req.flags = byPosition ? ExtractByPosition : 0;
    req.pos = pos;
    req.offset = offset;
    return o.s.Extract(
        req,
        [&](const uint8_t *d, uint32_t n) {
            // The size is noted before the failure check, so a failed chunk appears in writes
            // while its bytes stay out of bytes.
            sink.writes.push_back(n);
            if (static_cast<int>(sink.writes.size()) == sink.failAt) return n - 1;
            sink.bytes.insert(sink.bytes.end(), d, d + n);
            return n;
        },
        [&](uint32_t pct, uint64_t done, uint64_t total) {
            sink.progress.push_back(std::to_string(pct) + ":" + std::to_string(done) + "/" + std::to_string(total));
            // The call is recorded before it can cancel, so the cancelling call is part of
            // progress. Returning 1 cancels, 0 goes on.
            return ++sink.progressCalls == sink.cancelAt ? 1 : 0;
        });
}

// Opens, declares the section and lists the whole archive.
#define LISTED(o, bytes, kind)        \
    Opened o(bytes, kind);            \
    ASSERT_EQ(o.openResult, 0);       \
    o.s.Section();                    \
    o.s.ListAll()

// Steps of 7 through 26 letters visit all of them before repeating. As 8192 leaves 2 over 26,
// successive chunks start at different letters, and a repeated or swapped chunk shows up in the
// comparison.
const std::string Data20000 = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += char('A' + (i * 7) % 26);
    return s;
}();

TEST(Extract, ChunksAndProgressOfTarEntries) {
    struct Case {
        size_t size;
        std::vector<uint32_t> writes;
        std::vector<std::string> progress;
    };
    // A full chunk's progress call gives the bytes done before that chunk, and a closing call
    // gives the total. For 20000 bytes the second call has 8192 * 100 / 20000 = 40.96, cut to 40;
    // the short third chunk of 3616 has just the closing 100. An empty entry has no write but
    // still gets its closing call.
    const Case cases[] = {
        {20000, {8192, 8192, 3616}, {"0:0/20000", "40:8192/20000", "100:20000/20000"}},
        {16384, {8192, 8192}, {"0:0/16384", "50:8192/16384", "100:16384/16384"}},
        {100, {100}, {"100:100/100"}},
        {0, {}, {"100:0/0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string data = Data20000.substr(0, c.size);
        for (bool compressed : {false, true}) {
            // The entry under test is record 1, behind another one, so extraction has to skip to
            // it both in the plain and in the compressed form.
            Bytes tar = Tar({{"before", "x"}, {"entry", data}});
            LISTED(o, compressed ? Compress(tar) : tar, compressed ? RorozKindCompress : RorozKindTar);
            Sink sink;
            auto r = Extract(o, 1, sink);
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.failed, 0);
            EXPECT_EQ(sink.writes, c.writes);
            EXPECT_EQ(sink.progress, c.progress);
            EXPECT_EQ(sink.bytes, ToBytes(data));
        }
    }
}

TEST(Extract, LocatingTheEntry) {
    Entry longOne{"short", "long-named data"};
    // 604 bytes do not fit the header's 100-byte name field, so the entry's data lies behind a
    // long name that must be passed over first.
    longOne.longName = std::string(600, 'n') + ".txt";
    LISTED(o, Tar({{"a", "first"}, longOne}), RorozKindTar);
    ASSERT_EQ(o.s.records().size(), 2u);
    EXPECT_EQ(o.s.records()[1].name, longOne.longName);
    Sink byRecord, byPos, past;
    EXPECT_EQ(Extract(o, 1, byRecord).result, 0);
    EXPECT_EQ(byRecord.bytes, ToBytes("long-named data"));
    // An explicit position ignores the record number.
    EXPECT_EQ(Extract(o, 999, byPos, true, o.s.records()[1].pos, o.s.records()[1].offset).result, 0);
    EXPECT_EQ(byPos.bytes, byRecord.bytes);
    // A record number at the record count: refused.
    auto r = Extract(o, 2, past);
    EXPECT_EQ(r.result, 9);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.errors, std::vector<uint32_t>{9});
    EXPECT_TRUE(past.writes.empty());
    // A position beyond the archive: the reader cannot get there.
    Sink beyond;
    // Record 0 exists, so the refusal can come only from the offset, which lies far past this
    // small archive.
    auto b = Extract(o, 0, beyond, true, 0, 999999);
    EXPECT_EQ(b.result, 9);
    EXPECT_EQ(b.errors, std::vector<uint32_t>{9});
    EXPECT_TRUE(beyond.writes.empty());
}

TEST(Extract, CancelFailedWriteAndCutArchive) {
    const Bytes tar = Tar({{"entry", Data20000}});
    {
        LISTED(o, tar, RorozKindTar);
        Sink s;
        // The second call is the one for 8192 bytes done, made when the second chunk is already
        // written. Hence two writes, and a closing call that counts 16384 bytes yet says 100.
        s.cancelAt = 2;
        auto r = Extract(o, 0, s);
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(s.writes, (std::vector<uint32_t>{8192, 8192}));
        EXPECT_EQ(s.progress.back(), "100:16384/20000");
    }
    {
        LISTED(o, tar, RorozKindTar);
        Sink s;
        // The second write reports 8191 of 8192 bytes. Only the first chunk's progress call has
        // been made by then.
        s.failAt = 2;
        auto r = Extract(o, 0, s);
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(s.progress, std::vector<std::string>{"0:0/20000"}) << "no call with 100 after a failed write";
    }
    Bytes z = Compress(tar);
    // The archive is listed whole but extracted from its first two thirds, so the entry is found
    // and its data then runs out midway.
    const Bytes cut(z.begin(), z.begin() + static_cast<long>(z.size() * 2 / 3));
    LISTED(whole, z, RorozKindCompress);
    auto *stream = roroz::host::MemoryStream(cut, "cut.tar.Z").release();
    // Owns the released stream until the test ends, so it outlives the extraction that reads
    // through it.
    std::unique_ptr<roroz::host::Stream> owner(stream);
    Sink s;
    ExtractRequest req{};
    auto r = whole.s.Extract(
        req, [&](const uint8_t *d, uint32_t n) { s.bytes.insert(s.bytes.end(), d, d + n); return n; },
        [&](uint32_t pct, uint64_t, uint64_t) { s.progress.push_back(std::to_string(pct)); return 0; },
        stream->get());
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(s.progress.back(), "100");
    EXPECT_LT(s.bytes.size(), Data20000.size());
    // The last code lacks bits; it is decoded with them as zero, so only the
    // string of that one code may differ.
    size_t same = 0;
    while (same < s.bytes.size() && s.bytes[same] == static_cast<uint8_t>(Data20000[same])) ++same;
    // Adding 64 to the matched length, rather than taking it from the size, keeps the unsigned
    // arithmetic from wrapping when few bytes came out.
    EXPECT_GE(same + 64, s.bytes.size()) << "of " << s.bytes.size() << " bytes";
}

TEST(Extract, WholeCompressedFileProgressEstimate) {
    // Thirteen full chunks and a tail of 5 bytes. A .Z stream does not record its unpacked length,
    // so the percentages before the end are estimates: they creep up to 6 and then jump to 100.
    Bytes data(8192 * 13 + 5);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 131) >> 3);
    LISTED(o, Compress(data), RorozKindCompress);
    ASSERT_EQ(o.s.typeName(), "UNIX Compress");
    Sink s;
    auto r = Extract(o, 0, s);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(s.bytes, data);
    std::vector<std::string> pcts;
    // Keeps the text before the colon, leaving the byte counts out of the comparison.
    for (const auto &p : s.progress) pcts.push_back(p.substr(0, p.find(':')));
    EXPECT_EQ(pcts, (std::vector<std::string>{"0", "1", "1", "2", "2", "3", "3", "4", "4", "5", "5", "5", "6",
                                              "6", "100"}));
}

// A failed write of a single .Z's last full chunk: nothing more is handed
// over, and the decoding that reaches the end still ends with 100.
TEST(Extract, WholeCompressedFileFailedLastWrite) {
    // Exactly two full chunks, so the failing second write is also the last full one.
    Bytes data(8192 * 2);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 131) >> 3);
    LISTED(o, Compress(data), RorozKindCompress);
    Sink s;
    s.failAt = 2;
    auto r = Extract(o, 0, s);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(s.writes, (std::vector<uint32_t>{8192, 8192}));
    std::vector<std::string> pcts;
    for (const auto &p : s.progress) pcts.push_back(p.substr(0, p.find(':')));
    EXPECT_EQ(pcts, (std::vector<std::string>{"0", "1", "1", "100"}));
}

TEST(Extract, RequestAndArchiveMustBeThere) {
    LISTED(o, Tar({{"a", "b"}}), RorozKindTar);
    // A value the call would not leave by chance: still 7 afterwards means the flag was not
    // written when the request is missing, while the later call without an archive sets it to 0.
    uint16_t failed = 7;
    o.s.trace = true;
    // Drops calls logged so far, so that the error report must be the one host call the refusal
    // makes.
    o.s.calls.clear();
    EXPECT_EQ(Mod().doSpecial(o.stream->get(), 0, nullptr, 0, &failed, 0, o.s.proc()), 13);
    EXPECT_EQ(failed, 7);
    EXPECT_EQ(o.s.calls, std::vector<std::string>{"ReportError(461)"});
    HostUtilResetCounters();
    Session fresh(Mod());
    HostHandle h = SYSNativeAlloc(sizeof(ExtractRequest));
    auto *req = static_cast<ExtractRequest *>(SYSNativeLock(h));
    *req = ExtractRequest{};
    SYSNativeUnlock(h);
    // Counted after the test's own unlock: an equal count after the call shows that the refusal
    // released whatever it locked.
    const uint32_t locks = HostUtilLiveLocks();
    EXPECT_EQ(Mod().doSpecial(nullptr, h, nullptr, 0, &failed, 0, fresh.proc()), 9);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(HostUtilLiveLocks(), locks);
    SYSNativeFree(h);
}

} // namespace
