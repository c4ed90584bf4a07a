// The record framer of extended headers on its own: the records it hands
// over, where it stops on a malformed one, and that the cut of the data into
// blocks changes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tar/pax.h"
#include "tar/tar.h"
#include "tar_writer.h"

using namespace roroz;

namespace {

// A well-formed record "LEN KEY=VALUE\n".
constexpr auto Rec = roroz_test::PaxRecord;

// Notes every record as "key=value"; a key too long to keep as "<long>".
struct Recorder final : RecordSink {
    // Holds finished records only: End is the one place that adds to it, so a record that is begun
    // and then dropped leaves no trace here.
    std::vector<std::string> records;
    std::string key, value;
    // The value length Begin was given, kept so that End can hold it against the bytes that really
    // arrived.
    uint64_t announced = 0;
    int drops = 0;
    Status Begin(const char *k, uint32_t n, uint64_t valueLength) override {
        // A null key stands for one that did not fit. The length is not used then, since there are
        // no bytes to copy.
        key = k != nullptr ? std::string(k, n) : "<long>";
        // A dropped record may leave part of its value behind, which must not run into the next
        // one.
        value.clear();
        announced = valueLength;
        return Status::Ok;
    }
    Status Take(const uint8_t *b, uint32_t n) override {
        // Appends, because a value that spans a cut can arrive in several pieces.
        value.append(reinterpret_cast<const char *>(b), n);
        return Status::Ok;
    }
    Status End() override {
        EXPECT_EQ(value.size(), announced) << key;
        records.push_back(key + "=" + value);
        return Status::Ok;
    }
    void Drop() override { ++drops; }
};

// What must come out the same however the data is cut.
struct Outcome {
    std::vector<std::string> records;
    bool stopped;
    int drops;
};

// Feeds `data` cut at `cuts` (ascending offsets).
Outcome Frame(const std::string &data, const std::vector<size_t> &cuts) {
    Recorder sink;
    // The framer is given the size of the whole data, not of the first piece, so a LEN can be
    // judged against all that is still to come.
    RecordFramer framer(sink, data.size());
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // The end of the data closes the last piece, so no cuts means one Feed of everything, and
    // empty data one Feed of zero bytes.
    ends.push_back(data.size());
    for (size_t end : ends) {
        // Malformed data is no error here: Feed must answer Ok for the piece that holds the fault
        // and for those after it. Only stopped() tells.
        EXPECT_EQ(framer.Feed(reinterpret_cast<const uint8_t *>(data.data()) + at, static_cast<uint32_t>(end - at)),
                  Status::Ok);
        at = end;
    }
    return {sink.records, framer.stopped(), sink.drops};
}

TEST(RecordFramer, RecordsAndMalformedOnesAtEveryCut) {
    struct Case {
        const char *what;
        std::string data;
        std::vector<std::string> records; // those handed over whole
        bool stopped;
        // Tells when the fault was found: 0 if before Begin, as with a bad LEN or a missing '=',
        // and 1 if the key was already handed over and the record's last byte is not '\n'.
        int drops; // a record begun that never ended
    };
    const std::string a = Rec("a", "1"), longKey(KeyRoom + 1, 'k');
    // LEN counts the whole record, its own digits and the '\n' included: "6 a=1\n" is 6 bytes. The
    // second ctime record is 29 bytes but says 30, so it is refused before Begin. "5 k=v\n" ends
    // at 'v', where '\n' should be, after Begin, hence its one drop.
    const Case cases[] = {
        {"nothing", "", {}, false, 0},
        {"two records", Rec("mtime", "1432668921.098285006") + Rec("ctime", "2147483649.15163319"),
         {"mtime=1432668921.098285006", "ctime=2147483649.15163319"}, false, 0},
        {"the second LEN one past the data", "30 mtime=1432668921.098285006\n30 ctime=2147483649.15163319\n",
         {"mtime=1432668921.098285006"}, true, 0},
        {"an empty value", Rec("path", ""), {"path="}, false, 0},
        {"'=' and '\\n' inside a value", Rec("k", "x=y\nz"), {"k=x=y\nz"}, false, 0},
        {"an empty key", Rec("", "v"), {"=v"}, false, 0},
        {"a key kept whole at the room", Rec(std::string(KeyRoom, 'k'), "v"), {std::string(KeyRoom, 'k') + "=v"}, false, 0},
        {"a longer key", Rec(longKey, "v"), {"<long>=v"}, false, 0},
        {"LEN not decimal", "1x k=v\n" + a, {}, true, 0},
        {"no LEN", " k=v\n", {}, true, 0},
        {"LEN short of its own digits", "1 k=v\n", {}, true, 0},
        {"LEN too short for the record", "5 k=v\n", {}, true, 1},
        {"LEN past the data", a + "99 k=v\n", {"a=1"}, true, 0},
        {"LEN that overflows", "99999999999999999999999 k=v\n", {}, true, 0},
        {"no '='", "7 kkkk\n" + a, {}, true, 0},
        {"'=' as the last byte", "3 =" + a, {}, true, 0},
        {"a NUL in the key", std::string("7 k\0=v\n", 7), {}, true, 0},
        {"no final '\\n'", "6 k=vx" + a, {}, true, 1},
        {"good records before a bad one hold", a + "x" + Rec("b", "2"), {"a=1"}, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome whole = Frame(c.data, {});
        EXPECT_EQ(whole.records, c.records);
        EXPECT_EQ(whole.stopped, c.stopped);
        EXPECT_EQ(whole.drops, c.drops);
        // Two pieces, split at each inner offset, so that a cut falls within LEN, key, value and
        // before the final '\n'. Empty data has no such offset.
        for (size_t cut = 1; cut < c.data.size(); ++cut) {
            const Outcome split = Frame(c.data, {cut});
            EXPECT_TRUE(split.records == c.records && split.stopped == c.stopped && split.drops == c.drops)
                << "cut at " << cut;
        }
        std::vector<size_t> bytes;
        // A cut at every inner offset makes each piece one byte long.
        for (size_t i = 1; i < c.data.size(); ++i) bytes.push_back(i);
        const Outcome single = Frame(c.data, bytes);
        EXPECT_TRUE(single.records == c.records && single.stopped == c.stopped && single.drops == c.drops) << "a byte at a time";
    }
}

// What the consumer answers is what the framer does: End drops the record
// and passes over the rest; a failure fails the header at once, with the
// consumer's status.
TEST(RecordFramer, ConsumerStopsOrFails) {
    struct Answering final : RecordSink {
        // The answer to every Take; Begin and End agree to everything, so the outcome hangs on
        // this alone.
        Status take;
        int drops = 0, ends = 0;
        explicit Answering(Status t) : take(t) {}
        Status Begin(const char *, uint32_t, uint64_t) override { return Status::Ok; }
        Status Take(const uint8_t *, uint32_t) override { return take; }
        Status End() override {
            ++ends;
            return Status::Ok;
        }
        void Drop() override { ++drops; }
    };
    // The second record shows whether the framer goes on after the first was refused.
    const std::string data = Rec("k", "value") + Rec("next", "1");
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    Answering stop(Status::End);
    RecordFramer s(stop, data.size());
    // A consumer that ends the reading is no failure, so Feed still answers Ok.
    EXPECT_EQ(s.Feed(bytes, static_cast<uint32_t>(data.size())), Status::Ok);
    EXPECT_TRUE(s.stopped());
    // Had "next" been begun as well, its Take would answer End again and the count would be 2.
    EXPECT_EQ(stop.drops, 1);
    EXPECT_EQ(stop.ends, 0);
    // Two different failures, to show that the status comes through as given and is not turned
    // into a common one.
    for (const Status failure : {Status::BadHeader, Status::NoMemory}) {
        Answering fail(failure);
        RecordFramer f(fail, data.size());
        EXPECT_EQ(f.Feed(bytes, static_cast<uint32_t>(data.size())), failure);
        EXPECT_EQ(fail.drops, 0) << "a failed header drops nothing: it is not read on";
    }
}

} // namespace
