// One small case per fault the fault runs found, each with the outcome a
// host must get: a failure it is told of, never wrong or missing bytes
// reported as good.


#include "robust_support.h"

namespace robust {
namespace {

// A plain tar of ordinary files (owner 1000/1000, no owner names); a name past
// 100 bytes goes first in a GNU long-name entry.
struct TarWriter {
    std::vector<roroz_test::TarEntry> entries;
    void File(const std::string &name, const Bytes &d) {
        if (name.size() > 100) entries.push_back(Plain("././@LongLink", name + std::string(1, '\0'), 'L'));
        entries.push_back(Plain(name, std::string(d.begin(), d.end())));
    }
    Bytes Finish() const { return roroz_test::Tar(entries); }

private:
    static roroz_test::TarEntry Plain(const std::string &name, const std::string &data, char type = '0') {
        roroz_test::TarEntry e(name, data);
        e.type = type;
        e.gid = 1000;
        e.mtime = 014000000000;
        e.uname = e.gname = "";
        return e;
    }
};

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

const std::string LongName = "deep/" + std::string(300, 'n') + ".txt";

Bytes LongNameTar() {
    TarWriter w;
    w.File(LongName, Text("long-named content\n"));
    w.File("short.txt", Text("short\n"));
    return w.Finish();
}

// The long name does not fit the name buffer's first 256 bytes: the listing
// grows it, and a growth that fails is a failure the host is told of (it is
// no end of the archive), after which the next call lists the entry.
TEST(Regression, LongNameGrowthFailingInTheListingIsReported) {
    std::unique_ptr<Stream> stream = roroz::host::MemoryStream(LongNameTar(), "case.tar");
    Session s(Mod());
    ASSERT_EQ(s.Open(stream->get(), RorozKindTar), 0);
    HostUtilResetCounters();
    HostUtilFailAllocAt(1); // the name buffer's resize
    const ListResult r = s.ReadOnce();
    HostUtilFailAllocAt(0);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(Count(r.errors, RorozErrorRead), 1u) << "the failed resize went unreported";
    EXPECT_FALSE(r.ended) << "a failed resize was announced as the end of the archive";
    const ListResult again = s.ListAll();
    EXPECT_EQ(again.result, 0);
    ASSERT_EQ(s.records().size(), 2u);
    EXPECT_EQ(s.records()[0].name, LongName);
}

// The same growth failing inside an extraction (a fresh instance, located by
// position): the outcome is failed, never a good entry of 0 bytes.
TEST(Regression, LongNameGrowthFailingInAnExtractionIsAFailedOutcome) {
    std::unique_ptr<Stream> stream = roroz::host::MemoryStream(LongNameTar(), "case.tar");
    Session s(Mod());
    ASSERT_EQ(s.Open(stream->get(), RorozKindTar), 0);
    HostUtilResetCounters();
    HostUtilFailAllocAt(2); // 1 is the host's request block, 2 the name buffer's resize
    Bytes out;
    const ExtractResult x = s.ExtractAt(0, 0, &out);
    HostUtilFailAllocAt(0);
    EXPECT_EQ(x.result, 0);
    EXPECT_EQ(x.failed, 1) << "reported good with " << out.size() << " bytes";
}

// A position whose block is no header, or a header the input ends at: the
// entry cannot be copied, and the host must not be told it was.
TEST(Regression, ExtractionAtAnUnreadableHeaderIsAFailedOutcome) {
    TarWriter w;
    w.File("a.txt", Bytes(600, 'a'));
    const Bytes tar = w.Finish();
    std::unique_ptr<Stream> stream = roroz::host::MemoryStream(tar, "case.tar");
    Session s(Mod());
    ASSERT_EQ(s.Open(stream->get(), RorozKindTar), 0);
    ASSERT_EQ(s.ListAll().result, 0);
    struct Where {
        const char *what;
        uint32_t pos;
    };
    for (const Where &at : {Where{"a data block", 512}, Where{"the end of the input", static_cast<uint32_t>(tar.size())}}) {
        Bytes out;
        const ExtractResult x = s.ExtractAt(at.pos, 0, &out);
        EXPECT_TRUE(x.result == RorozResultBadInput || (x.result == 0 && x.failed == 1))
            << at.what << ": result " << x.result << ", failed " << x.failed << ", " << out.size() << " bytes";
    }
}

// A seek the stream refuses leaves the reader somewhere else: what it then
// reads is another entry, which must not be handed over as this one.
TEST(Regression, FailedSeekNeverHandsOverAnotherEntry) {
    TarWriter w;
    w.File("first.txt", Text("first entry\n"));
    w.File("second.txt", Text("second one!\n")); // the same length as the first
    FakeStream stream(w.Finish(), "case.tar");
    Session s(Mod());
    ASSERT_EQ(s.Open(stream.get(), RorozKindTar), 0);
    ASSERT_EQ(s.ListAll().result, 0);
    ASSERT_EQ(s.records().size(), 2u);
    Bytes second;
    ASSERT_EQ(s.ExtractRecord(1, &second).failed, 0);
    stream.Place(s.records()[1].pos); // where a host's own reading left the stream
    stream.faults.failAbsoluteSeeks = true;
    Bytes out;
    const ExtractResult x = s.ExtractRecord(0, &out);
    const bool good = x.result == 0 && x.failed == 0;
    EXPECT_FALSE(good && out != Text("first entry\n"))
        << "record 0 handed over as good: '" << std::string(out.begin(), out.end()) << "'";
}

// A relative seek over an entry's data that fails leaves the reader inside
// the data: an entry that is itself a tar archive must not be listed as if
// its members were the archive's.
TEST(Regression, FailedSeekOverDataListsNoInnerEntries) {
    TarWriter inner;
    inner.File("inner-member.txt", Text("inside\n"));
    TarWriter w;
    w.File("nested.tar", inner.Finish());
    w.File("outer.txt", Text("outer\n"));
    StreamFaults relativeFails;
    relativeFails.failRelativeSeeks = true;
    FakeStream stream(w.Finish(), "case.tar", relativeFails);
    Session s(Mod());
    ASSERT_EQ(s.Open(stream.get(), RorozKindTar), 0);
    const ListResult r = s.ListAll();
    for (const Record &rec : s.records())
        EXPECT_NE(rec.name, "inner-member.txt") << "a member of an entry's data was listed as an entry";
    if (s.records().size() < 2) {
        EXPECT_EQ(Count(r.errors, RorozErrorRead), 1u) << "the listing stopped without a report";
    }
}

// A stream whose tell fails gives the reader no position: the listing must
// say so rather than list records that no extraction can find.
TEST(Regression, FailingTellIsReported) {
    TarWriter w;
    w.File("a.txt", Text("a\n"));
    w.File("b.txt", Text("b\n"));
    FakeStream stream(w.Finish(), "case.tar");
    Session s(Mod());
    ASSERT_EQ(s.Open(stream.get(), RorozKindTar), 0);
    stream.faults.failTellsFrom = 1; // every tell from here on
    const ListResult r = s.ListAll();
    size_t unreachable = 0;
    for (const Record &rec : s.records()) unreachable += rec.pos == 0xFFFFFFFFu;
    EXPECT_TRUE(unreachable == 0 || Count(r.errors, RorozErrorRead) == 1)
        << unreachable << " records listed without a position, listing result " << r.result << " and no report";
}

} // namespace
} // namespace robust
