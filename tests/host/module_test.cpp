// The reference host driving the built module: loading, what it reports
// about itself, records as the listing builds them, paging with saved
// positions, and extraction by record and by locator.

#include <gtest/gtest.h>

#include <string>

#include "fake_stream.h"
#include "lzw_encoder.h"
#include "roroz/hostutil.h"
#include "roroz/roroz_host.h"
#include "roroz_host_testing.h"
#include "test_util.h"

using namespace roroz::host;
using roroz_test::ReadFile;

namespace {

// Both macros come from the build. ROROZ_EXAMPLES_DIR must be a string literal, since it is joined
// to the file name by literal concatenation.
const std::string ModulePath = ROROZ_MODULE_PATH;
const std::string Sample = ROROZ_EXAMPLES_DIR "/sample.tar.Z";

// Must equal sample/data/lines.txt in the sample archive byte for byte. Each line is 48 bytes plus
// its digits, 154893 bytes in all, which makes 18 full chunks of 8192 and a shorter last one.
std::string LinesTxt() {
    std::string s;
    for (int i = 1; i <= 3000; ++i)
        s += "line " + std::to_string(i) + " of a file longer than one 8192-byte chunk\n";
    return s;
}

// Loads the module anew for each test. Sessions refer to it, so they must end before the fixture
// does; as locals of the test bodies, they do.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = LoadModule(ModulePath, &error);
        // A failed assertion here keeps the test body from running, so the tests can dereference
        // the module without checking it.
        ASSERT_TRUE(module) << error;
    }
    // An open session over the bytes, its section declared.
    std::unique_ptr<TestSession> Open(std::unique_ptr<Stream> &stream, uint32_t kind) {
        // The stream stays with the caller and has to outlive the session. The checks below are
        // EXPECT and not ASSERT because ASSERT needs a function that returns void.
        auto s = std::make_unique<TestSession>(*module);
        EXPECT_TRUE(s->allocated());
        EXPECT_EQ(s->Open(stream->get(), kind), 0);
        EXPECT_EQ(s->Section(), 0);
        return s;
    }
    std::unique_ptr<Module> module;
};

TEST_F(ModuleTest, LoadsAndDescribesItself) {
    const ModuleFacts f = DescribeModule(*module);
    ASSERT_EQ(f.kinds.size(), 2u);
    EXPECT_EQ(f.kinds[0].fileKind, 1806);
    EXPECT_EQ(f.kinds[0].typeName, "UNIX Compress");
    EXPECT_EQ(f.kinds[1].fileKind, 1807);
    EXPECT_EQ(f.kinds[1].typeName, "Tar");
    EXPECT_EQ(f.kinds[1].kindClass, 5);
    EXPECT_EQ(f.infoKinds, (std::vector<uint16_t>{1806, 1807}));
    EXPECT_EQ(f.saveDataSize, 32);
    // 11 and 8 characters are the lengths of the standard __DATE__ and __TIME__ texts; the
    // contents change with each build and are not compared.
    EXPECT_EQ(f.buildDate.size(), 11u);
    EXPECT_EQ(f.buildTime.size(), 8u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(f.marker.rfind("KMA_VER=", 0), 0u) << f.marker;
    ASSERT_NE(module->doSpecial, nullptr);

    std::string error;
    EXPECT_FALSE(LoadModule("/nonexistent/roroz_edo.so", &error));
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
    // The last argument asks for function table version 18 instead of the default, and the module
    // must still load.
    auto old = LoadModule(ModulePath, &error, 18);
    ASSERT_TRUE(old) << error;
    EXPECT_EQ(old->doSpecial, nullptr) << "table version 18 has no extraction slot";
}

TEST_F(ModuleTest, ListsTheSampleArchive) {
    auto stream = MemoryStream(ReadFile(Sample), "sample.tar.Z");
    auto s = Open(stream, RorozKindCompress);
    // The stream was opened as compress, yet the type is Tar: the module has looked at the
    // decompressed data and lists the archive inside.
    EXPECT_EQ(s->typeName(), "Tar");
    EXPECT_EQ(s->section().name, "Archive Section");
    EXPECT_EQ(s->section().fields.size(), 6u);
    const ListResult r = s->ListAll();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.errors.empty());
    const std::vector<Record> &rec = s->records();
    // Has to be fatal, because the lines below index up to rec[4].
    ASSERT_EQ(rec.size(), 5u);
    EXPECT_EQ(rec[0].name, "sample/README.txt");
    EXPECT_EQ(rec[2].name, "sample/data/lines.txt");
    EXPECT_EQ(rec[2].size, LinesTxt().size());
    EXPECT_EQ(rec[4].name, "sample/docs/notes-\xc3\xa9t\xc3\xa9.txt");
    for (const Record &x : rec) {
        EXPECT_EQ(x.owner, "alice");
        EXPECT_EQ(x.group, "staff");
        EXPECT_EQ(DosToIso8601(x.dosDateTime), "2024-05-01T12:34:56Z");
        EXPECT_TRUE(x.hasLocator);
    }
}

// A host with a small window stops the listing after every few records and
// goes on from the saved position; re-listing a page from an earlier saved
// position gives the same records. Every record then extracts to the same
// bytes by number and by locator.
TEST_F(ModuleTest, PagingGivesTheUnbrokenListing) {
    // The bytes are read once and each case gets its own stream over them, so no file position or
    // saved state carries over from one page size to the next.
    const std::vector<uint8_t> bytes = ReadFile(Sample);
    auto whole = MemoryStream(bytes, "sample.tar.Z");
    auto reference = Open(whole, RorozKindCompress);
    reference->ListAll();
    ASSERT_EQ(reference->records().size(), 5u);

    struct Case {
        size_t pageSize;
        bool replay;
    } cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("page size " + std::to_string(c.pageSize) + (c.replay ? ", replayed" : ""));
        auto stream = MemoryStream(bytes, "sample.tar.Z");
        auto s = Open(stream, RorozKindCompress);
        ListOptions o;
        o.pageSize = c.pageSize;
        o.replayPages = c.replay;
        const ListResult r = s->List(o);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.conflicts, 0u);
        EXPECT_EQ(r.relisted > 0, c.replay);
        // A lower bound by whole division: page size 1 needs at least 5 calls, 2 at least 2, and 3
        // at least 1.
        EXPECT_GE(r.calls, 5 / c.pageSize);
        ASSERT_EQ(s->records().size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            const Record &a = s->records()[i], &b = reference->records()[i];
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.size, b.size);
            // pos and offset together are the locator that ExtractAt takes below. They must not
            // depend on where a page happened to begin.
            EXPECT_EQ(a.pos, b.pos);
            EXPECT_EQ(a.offset, b.offset);
            std::vector<uint8_t> byNumber, byLocator;
            EXPECT_EQ(s->ExtractRecord(static_cast<uint32_t>(i), &byNumber).failed, 0);
            EXPECT_EQ(s->ExtractAt(a.pos, a.offset, &byLocator).failed, 0);
            EXPECT_EQ(byNumber.size(), a.size);
            EXPECT_EQ(byNumber, byLocator);
        }
    }
}

TEST_F(ModuleTest, ExtractsWithProgressAndCancel) {
    auto stream = MemoryStream(ReadFile(Sample), "sample.tar.Z");
    auto s = Open(stream, RorozKindCompress);
    s->ListAll();
    // Taken after the listing and compared again at the end, so only locks left behind by the
    // extractions count, including the cancelled and failed ones.
    const uint32_t locks = HostUtilLiveLocks();
    std::vector<uint8_t> out;
    s->logProgress = true;
    ExtractResult r = s->ExtractRecord(2, &out);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), LinesTxt());
    ASSERT_FALSE(s->progressLog.empty());
    EXPECT_EQ(s->progressLog.front().percent, 0u);
    EXPECT_EQ(s->progressLog.back().percent, 100u);
    EXPECT_EQ(s->progressLog.front().total, out.size());

    // A cancel at the second progress call: the writes stop, the outcome is failed.
    int calls = 0;
    size_t written = 0;
    ExtractRequest req{};
    // Record 2 is lines.txt, long enough at 19 chunks for a cancel to fall well before the end.
    req.recordNumber = 2;
    r = s->Extract(
        req, [&](const uint8_t *, uint32_t n) { written += n; return n; },
        [&](uint32_t, uint64_t, uint64_t) { return ++calls == 2 ? 1 : 0; });
    EXPECT_EQ(r.failed, 1);
    // 16384 of the 154893 bytes have reached the sink when the cancel takes effect; no later chunk
    // may follow.
    EXPECT_EQ(written, 2u * 8192);

    // A sink that takes fewer bytes than given fails the extraction.
    r = s->Extract(req, [](const uint8_t *, uint32_t n) { return n - 1; }, nullptr);
    EXPECT_EQ(r.failed, 1);
    // The short write is final: the module does not offer the missing byte again or go on to the
    // next chunk.
    EXPECT_EQ(r.writes, 1u);

    // Valid numbers are 0 to 4. The refusal must show both in the result and as a reported error.
    r = s->ExtractRecord(5, &out);
    EXPECT_EQ(r.result, 9) << "one past the last record";
    EXPECT_EQ(r.errors, std::vector<uint32_t>{9});
    EXPECT_EQ(HostUtilLiveLocks(), locks) << "no extraction leaves a block locked";
}

TEST_F(ModuleTest, SingleCompressedFileWithWideName) {
    const std::string text = LinesTxt();
    const std::vector<uint8_t> z = roroz_test::EncodeZ(std::vector<uint8_t>(text.begin(), text.end()));
    // The host gives the name in 16-bit units; the record is named after it, less ".Z".
    auto wide = std::make_unique<roroz_test::FakeStream>(z, "");
    wide->SetWideName(u"notes.txt.Z");
    // Open takes a reference to a pointer to the base class, so the fake is moved into one first.
    // SetWideName has to be called before that, while the pointer still has the derived type.
    std::unique_ptr<Stream> stream = std::move(wide);
    auto s = Open(stream, RorozKindCompress);
    EXPECT_EQ(s->typeName(), "UNIX Compress");
    EXPECT_EQ(s->section().fields.size(), 2u);
    const ListResult r = s->ListAll();
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(s->records().size(), 1u);
    EXPECT_EQ(s->records()[0].name, "notes.txt");
    // The .Z format does not store the original length, so the listing cannot give one.
    EXPECT_FALSE(s->records()[0].hasSize);
    std::vector<uint8_t> out;
    const ExtractResult x = s->ExtractRecord(0, &out);
    EXPECT_EQ(x.failed, 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), LinesTxt());
    // Progress must still finish at 100 percent although there is no total to measure against.
    EXPECT_EQ(x.lastProgress.percent, 100u);
    EXPECT_EQ(x.lastProgress.total, 0u) << "the size of a compressed file is not known";
}

// A plain tar on a stream without usable 64-bit operations: the listing and
// extraction go through the 32-bit seek and tell.
TEST_F(ModuleTest, PlainTarOverNarrowStreams) {
    // The test's own decoder unpacks the sample, so the tar bytes do not depend on the module
    // under test.
    const roroz_test::DecodeResult sample = roroz_test::DecodeZ(ReadFile(Sample));
    ASSERT_TRUE(sample.ok) << sample.error;
    const std::vector<uint8_t> &tar = sample.data;
    // Two setups must lead to the same 32-bit route: no64 set with info24 at 0, then no64 clear
    // with info24 at 1.
    for (const bool no64 : {true, false}) {
        roroz_test::StreamFaults f;
        f.no64 = no64;
        f.info24 = no64 ? 0 : 1;
        std::unique_ptr<Stream> stream = std::make_unique<roroz_test::FakeStream>(tar, "s.tar", f);
        // Kept only to read the counters; the stream still belongs to the unique_ptr, which lives
        // until the end of this pass.
        Stream *raw = stream.get();
        auto s = Open(stream, RorozKindTar);
        EXPECT_EQ(s->ListAll().result, 0);
        ASSERT_EQ(s->records().size(), 5u);
        std::vector<uint8_t> out;
        EXPECT_EQ(s->ExtractRecord(2, &out).failed, 0);
        EXPECT_EQ(std::string(out.begin(), out.end()), LinesTxt());
        // The seek count shows that the 32-bit calls were really used, and the zero sum below that
        // no 64-bit call was even tried.
        EXPECT_GT(raw->stats.seeks, 0u);
        EXPECT_EQ(raw->stats.seek64s + raw->stats.tell64s, 0u);
    }
}

TEST_F(ModuleTest, RefusedOpens) {
    const std::vector<uint8_t> notTar(1024, 'x');
    // Result 9 goes with contents that do not fit the requested kind, here a block of 'x' and a
    // gzip header. Result 14 goes with 1805, which is not among the kinds 1806 and 1807 that the
    // module declares.
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t kind;
        int32_t result;
    } cases[] = {
        {notTar, RorozKindTar, 9},
        {{0x1F, 0x8B, 0x08, 0, 0}, RorozKindCompress, 9},
        {ReadFile(Sample), 1805, 14},
    };
    for (const Case &c : cases) {
        auto stream = MemoryStream(c.bytes, "x");
        // Built directly because the fixture's Open expects success. trace must be on before Open,
        // or the first call would be missing from the log.
        TestSession s(*module);
        s.trace = true;
        EXPECT_EQ(s.Open(stream->get(), c.kind), c.result);
        ASSERT_FALSE(s.calls.empty());
        // The character set is announced before the open is attempted, so the call is logged even
        // when the open is refused.
        EXPECT_EQ(s.calls.front(), "SetCharSet(" + std::to_string(CharSetUtf8) + ")");
    }
}

} // namespace
