// The test helpers against the real tools: if our encoder, reference decoder or tar
// builder drifted from what compress and tar do, every test built on them would be
// checking the module against the wrong thing. And the stream double, whose every
// fault the robustness tests trust to happen as configured.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_stream.h"
#include "lzw_encoder.h"
#include "peer_tools.h"
#include "random_bytes.h"
#include "roroz/hostutil.h"
#include "tar_writer.h"

namespace roroz_test {
namespace {

// Repeats a fixed phrase around changing numbers, so the text offers long matches without being
// periodic over a few bytes. It starts "record 0 ... block 0", then "record 919 ... block 1", and
// is cut to exactly n bytes, possibly in the middle of a line.
std::vector<uint8_t> Text(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "record " + std::to_string(i * 7919 % 1000) + " of the archive holds block " + std::to_string(i % 37) +
             "\n";
    s.resize(n);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Crosses ten inputs (five sizes, each as text and as random bytes) with eight code widths and
// three modes, 240 streams in all. Each is decoded twice, by compress and by DecodeZ, so an error
// shared by our encoder and decoder still shows.
TEST(LzwEncoder, EveryWidthAndModeDecodesWithCompressAndOurDecoder) {
    ROROZ_NEED_PEER("compress");
    struct Mode {
        const char *name;
        bool block, clearFull;
    } modes[] = {{"block", true, false}, {"nonblock", false, false}, {"clear-when-full", true, true}};
    std::vector<std::vector<uint8_t>> inputs;
    // Sizes 0 and 1 cover a stream without data and one with a single literal. The size doubles as
    // the random seed, so each length has its own fixed bytes.
    for (size_t n : {0, 1, 300, 5000, 70000}) {
        inputs.push_back(Text(n));
        inputs.push_back(RandomBytes(n, n));
    }
    for (const auto &in : inputs) {
        for (int bits = 9; bits <= 16; ++bits) {
            for (const Mode &m : modes) {
                EncodeOptions o;
                o.maxBits = bits;
                o.blockMode = m.block;
                o.clearWhenFull = m.clearFull;
                std::vector<uint8_t> z = EncodeZ(in, o);
                SCOPED_TRACE(std::string(m.name) + " -b " + std::to_string(bits) + ", " + std::to_string(in.size()) +
                             " bytes");
                int rc = 0;
                EXPECT_EQ(RunFilter("compress -dc", z, &rc), in);
                EXPECT_EQ(rc, 0);
                DecodeResult r = DecodeZ(z);
                EXPECT_TRUE(r.ok) << r.error;
                EXPECT_EQ(r.data, in);
            }
        }
    }
}

TEST(LzwEncoder, WritesWhatCompressWritesIncludingItsClearCodes) {
    // Every committed stream compress wrote (all but nonblock/, which is ours, and the
    // writers' archives): given the input offsets where compress chose to clear, our
    // output is byte-identical.
    std::vector<std::string> files;
    // rfind with position 0 can match only at the start, which makes this a "does not begin with"
    // test.
    for (const ZFixture &f : ZFixtures())
        if (f.file.rfind("nonblock/", 0) != 0) files.push_back(f.file);
    for (const char *w : {"gnu-v7", "gnu-posix", "bsdtar", "pax", "long-gnu"})
        files.push_back(std::string("writers/") + w + ".tar.Z");
    // Guards against a shortened fixture list, with which the loop below would still pass while
    // comparing far less.
    ASSERT_GT(files.size(), 90u);
    size_t clears = 0;
    for (const std::string &file : files) {
        const std::vector<uint8_t> real = ReadFixture(file);
        // The decoder recovers everything the encoder has to be told: the data, the maximum width
        // and the output offset of each clear. Re-encoding can then be compared with the real
        // stream byte for byte, so this test depends on the decoder as well.
        DecodeResult r = DecodeZ(real);
        ASSERT_TRUE(r.ok) << file << ": " << r.error;
        EncodeOptions o;
        o.maxBits = r.maxBits;
        for (const ZClearPoint &cp : r.clears) o.clearAt.push_back(cp.outputOffset);
        clears += r.clears.size();
        EXPECT_EQ(EncodeZ(r.data, o), real) << file << ", " << r.clears.size() << " clears";
    }
    // Without this check the test could pass on streams that never clear, leaving clearAt untried.
    EXPECT_GT(clears, 10u) << "the fixtures hold clear codes at several widths";
}

TEST(LzwEncoder, WritesTheCommittedStreamsCompressDecoded) {
    // tests/data/nonblock holds our encoder's output in the modes compress cannot be made
    // to write; make_fixtures.sh had compress -d read each one back. The encoder still
    // writes those bytes.
    struct Case {
        const char *file, *source;
        int bits;
        bool block, clearFull;
    } cases[] = {
        {"nonblock/nonblock_text_b9.Z", "nonblock/text24k.txt", 9, false, false},
        {"nonblock/nonblock_text_b12.Z", "nonblock/text24k.txt", 12, false, false},
        {"nonblock/nonblock_text_b16.Z", "nonblock/text24k.txt", 16, false, false},
        {"nonblock/nonblock_rand_b9.Z", "nonblock/rand9k.bin", 9, false, false},
        {"nonblock/nonblock_rand_b12.Z", "nonblock/rand9k.bin", 12, false, false},
        {"nonblock/nonblock_rand_b16.Z", "nonblock/rand9k.bin", 16, false, false},
        {"nonblock/block_text_b9.Z", "nonblock/text24k.txt", 9, true, false},
        {"nonblock/block_rand_b9_clears.Z", "nonblock/rand9k.bin", 9, true, true},
    };
    for (const Case &c : cases) {
        EncodeOptions o;
        o.maxBits = c.bits;
        o.blockMode = c.block;
        o.clearWhenFull = c.clearFull;
        // Both sides come from committed files, so this test needs no installed peer and is never
        // skipped.
        EXPECT_EQ(EncodeZ(ReadFixture(c.source), o), ReadFixture(c.file)) << c.file;
    }
}

// Finds the effect of block mode on padding through the offset of the first width change, using
// random bytes so that the table grows quickly.
TEST(LzwEncoder, PadsTheNineBitRunOnlyWithoutBlockMode) {
    // Block mode: 256 nine-bit codes fill 32 groups exactly. Without block mode the run is
    // 257 codes, so the 33rd group is padded to its end: the 10-bit run starts at 3 + 33*9.
    std::vector<uint8_t> in = RandomBytes(2000, 5);
    EncodeStats block, nonblock;
    EncodeZ(in, EncodeOptions{}, &block);
    EncodeOptions o;
    o.blockMode = false;
    EncodeZ(in, o, &nonblock);
    ASSERT_FALSE(block.widthChangeOffsets.empty());
    ASSERT_FALSE(nonblock.widthChangeOffsets.empty());
    // Codes are packed in groups of eight, and eight 9-bit codes take 9 bytes. After the 3-byte
    // header, 256 codes end at 3 + 288 = 291; the 257th code opens another group, which moves the
    // next run to 3 + 297 = 300.
    EXPECT_EQ(block.widthChangeOffsets[0], 3u + 32 * 9);
    EXPECT_EQ(nonblock.widthChangeOffsets[0], 3u + 33 * 9);

    // Without the padding the stream is continuous and compress -d loses sync.
    o.padAtWidthChange = false;
    // Encoder and decoder must agree on the padding. With both set to a continuous stream the data
    // comes back; the default decoder skips to the end of a group that was never padded and so
    // drops real codes.
    std::vector<uint8_t> z = EncodeZ(in, o);
    DecodeOptions d;
    d.padAtWidthChange = false;
    EXPECT_EQ(DecodeZ(z, d).data, in);
    EXPECT_NE(DecodeZ(z).data, in);
}

TEST(LzwDecoder, KnownVectorsAndInvalidCodes) {
    const std::vector<uint8_t> ababa = {0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08};
    DecodeResult r = DecodeZ(ababa);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "ABABABA");
    // Encoding the decoded text must give the same bytes, so the vector pins down both directions.
    EXPECT_EQ(EncodeZ(r.data), ababa);

    ZCodeWriter w(0x90);
    w.Put('A', 9);
    w.Put('B', 9);
    // After only two literals the table cannot hold this code yet, not even as the entry being
    // built, so the decoder has to report an error instead of guessing.
    w.Put(259, 9); // next free code is 257
    EXPECT_FALSE(DecodeZ(w.Bytes()).ok);
    EXPECT_FALSE(DecodeZ(std::vector<uint8_t>{0x1F, 0x9D, 0xB0}).ok); // reserved bits
    // The low five bits of the third byte carry the maximum width. 0x90 holds 16 there and 0x88
    // holds 8, below the 9 bits that codes start with.
    EXPECT_FALSE(DecodeZ(std::vector<uint8_t>{0x1F, 0x9D, 0x88}).ok); // maxBits 8
}

// The length is compared before the hash because a wrong size says more about a failure than two
// different digests. An undecodable fixture ends the test, while a mismatch lets the loop go on.
TEST(LzwDecoder, ReadsEveryCommittedFixture) {
    for (const ZFixture &f : ZFixtures()) {
        DecodeResult r = DecodeZ(ReadFixture(f.file));
        ASSERT_TRUE(r.ok) << f.file << ": " << r.error;
        EXPECT_EQ(r.data.size(), f.length) << f.file;
        EXPECT_EQ(Sha256Hex(r.data), f.sha256) << f.file;
    }
}

TEST(TarWriter, HeadersReadByGnuTarAsBuilt) {
    ROROZ_NEED_PEER("tar");
    TarHeader big = TarHeader::File("big.bin", 0);
    // Eleven octal digits reach 8589934591, one byte short of 8 GiB, so this size only fits the
    // binary form of the field.
    big.SetBase256(tarfield::kSize, 12, 9663676416ull); // 9 GiB
    // The checksum covers the whole header, so Finish has to follow the last field change; the
    // same goes for the headers below.
    big.Finish();
    TarHeader oldStyle = TarHeader::File("v7.txt", 3, TarMagic::kNone);
    oldStyle.SetByte(tarfield::kTypeFlag, 0);
    oldStyle.Finish();
    TarHeader high = TarHeader::File("h\xc3\xa9.txt", 2);
    // The name has two bytes above 0x7F. Read as signed, each counts 256 less, so this checksum is
    // 512 below the unsigned one and tar must accept that variant too.
    high.Finish(ChecksumKind::kSigned);

    // With its terminating NUL the name takes 513 bytes, one more than a block, so the long-name
    // data spans two blocks.
    std::string name512 = PathOfLength(512, "q");
    ASSERT_EQ(name512.size(), 512u);
    TarHeader real = TarHeader::File(name512.substr(0, 100), 4, TarMagic::kOldGnu);
    real.Finish();

    TarBuilder b;
    b.AddFile("a.txt", "hello\n")
        .Add(oldStyle, {'a', 'b', '\n'})
        .Add(high, {'h', '\n'})
        .AddLongName(name512, real, {'4', '5', '6', '\n'})
        .AddFile("z.txt", "z\n")
        .Add(big)
        .AddZeroBlocks()
        .PadToRecord();
    int rc = 0;
    std::vector<uint8_t> out = RunFilter("tar -tf - 2>/dev/null", b.Bytes(), &rc);
    std::string expect = "a.txt\nv7.txt\nh\xc3\xa9.txt\n" + name512 + "\nz.txt\nbig.bin\n";
    EXPECT_EQ(std::string(out.begin(), out.end()), expect);
    // Fixing the zone makes the printed time predictable: the builder's default mtime 1614834367
    // is 2021-03-04 05:06:07 UTC.
    std::vector<uint8_t> verbose = RunFilter("TZ=UTC tar -tvf - 2>/dev/null", b.Bytes());
    EXPECT_NE(std::string(verbose.begin(), verbose.end()).find(" 9663676416 2021-03-04 05:06 big.bin"),
              std::string::npos);

    TarHeader wrong = TarHeader::File("w.txt", 0);
    wrong.Finish(ChecksumKind::kWrong);
    EXPECT_NE(wrong.UnsignedSum(), 0u);
    TarBuilder bad;
    bad.Add(wrong).AddZeroBlocks();
    RunFilter("tar -tf - 2>/dev/null", bad.Bytes(), &rc);
    // A checksum that is off by one must make tar fail, which shows that the good listing above
    // did depend on correct sums.
    EXPECT_NE(rc, 0);
    // Adjusts one word until the block adds up to zero modulo 65536 although it is not empty; the
    // check before it confirms that the header has content.
    wrong.MakeWordSumZero();
    EXPECT_EQ(wrong.WordSum(), 0);
}

// The entry form: a ustar prefix joins the name, a long name goes first as an
// entry of its own, the owner names show; the old GNU magic reads the same.
TEST(TarWriter, EntriesReadByGnuTarAsBuilt) {
    ROROZ_NEED_PEER("tar");
    TarEntry prefixed("b.txt", "b\n");
    prefixed.prefix = "dir";
    TarEntry longOne("cut", "l\n");
    // The listing must show this path and not "cut", since the long-name entry overrides the name
    // in the header after it.
    longOne.longName = PathOfLength(300, "L");
    for (bool ustar : {true, false}) {
        SCOPED_TRACE(ustar ? "ustar" : "old GNU");
        std::vector<TarEntry> entries = {TarEntry("a.txt", "hello\n"), longOne};
        if (ustar) entries.push_back(prefixed); // the old GNU header has no prefix field
        // Starts at -1 so that the check for 0 can pass only if RunFilter stored a real exit
        // status.
        int rc = -1;
        const std::vector<uint8_t> out = RunFilter("tar -tf - 2>/dev/null", Tar(entries, ustar), &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::string(out.begin(), out.end()),
                  "a.txt\n" + longOne.longName + "\n" + (ustar ? "dir/b.txt\n" : ""));
    }
    // TarMember adds no end marker, so the archive is completed by joining the zero blocks to it.
    const std::string member = TarMember("m.txt", "member\n") + TarEnd();
    int rc = -1;
    const std::vector<uint8_t> verbose =
        RunFilter("TZ=UTC tar -tvf - 2>/dev/null", std::vector<uint8_t>(member.begin(), member.end()), &rc);
    EXPECT_EQ(rc, 0);
    const std::string listed(verbose.begin(), verbose.end());
    EXPECT_EQ(listed.rfind("-rw-r--r-- alice/staff ", 0), 0u) << listed;
    // The 7 is the size of "member\n", and the date comes from TarMember's default mtime, shown in
    // UTC.
    EXPECT_NE(listed.find(" 7 2024-05-01 12:34 m.txt\n"), std::string::npos) << listed;
}

TEST(PeerTools, Sha256) {
    EXPECT_EQ(Sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Input without bytes still makes one full block: the 0x80 marker, 55 zeros and 8 length
    // bytes.
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each byte equals its offset modulo 256, so the contents of a buffer tell where in the stream a
// read began.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

// Returns the count the stream reported, not a checked one. The odd starting value shows up in a
// comparison if the stream never writes its count; the call's own answer goes to `result` when a
// test asks for it.
uint32_t Read(HostStream *s, void *buf, uint32_t count, int32_t *result = nullptr) {
    uint32_t got = 0xDEAD;
    const int32_t r = s->read(s, buf, count, &got);
    if (result) *result = r;
    return got;
}

TEST(FakeStream, CountedFaultsAsConfigured) {
    // Fault numbers count from one, and reads, seeks and tells are counted separately. The 32-bit
    // and 64-bit forms of an operation share one counter.
    StreamFaults f;
    f.shortReadAt = 2;
    f.failReadsFrom = 4;
    f.failSeeksFrom = 2;
    f.failTellsFrom = 3;
    FakeStream w(Counting(100), "a.tar", f);
    HostStream *s = w.get();
    uint8_t buf[32];
    EXPECT_EQ(Read(s, buf, 10), 10u);
    EXPECT_EQ(Read(s, buf, 10), 5u) << "the second read is short";
    EXPECT_EQ(Read(s, buf, 10), 10u);
    int32_t r = 0;
    EXPECT_EQ(Read(s, buf, 10, &r), 0u) << "reads fail from the fourth on";
    EXPECT_EQ(r, -1);
    EXPECT_EQ(s->seek(s, 0, 50), 0);
    EXPECT_NE(s->seek64(s, 0, 0), 0) << "seeks fail from the second on, either width";
    uint32_t p = 0;
    int64_t p64 = 0;
    EXPECT_EQ(s->tell(s, &p), 0);
    EXPECT_EQ(p, 50u) << "a failed seek does not move";
    EXPECT_EQ(s->tell64(s, &p64), 0);
    EXPECT_NE(s->tell(s, &p), 0) << "tells fail from the third on";
    EXPECT_EQ(s->info(s, StreamInfo64Bit, nullptr), 0);
    // Refused calls count as well: two seeks, three tells and four reads include the failed ones.
    // The bytes are those delivered, 10 + 5 + 10 + 0 = 25.
    EXPECT_EQ(w.Seeks(), 2u);
    EXPECT_EQ(w.Tells(), 3u);
    EXPECT_EQ(w.stats.reads, 4u);
    EXPECT_EQ(w.stats.bytesRead, 25u);
}

// The faults a test switches on between calls: reads capped and
// over-reported, seeks refused by origin, tells answering a nonzero success.
TEST(FakeStream, FaultsSwitchedBetweenCalls) {
    FakeStream w(Counting(100));
    HostStream *s = w.get();
    uint8_t buf[32];
    w.faults.maxRead = 3;
    w.faults.overclaim = 1000;
    // Three bytes are delivered but 3 + 1000 are reported, so the count alone must not be trusted;
    // the position below moves by the real three.
    EXPECT_EQ(Read(s, buf, 10), 1003u);
    EXPECT_EQ(buf[2], 2);
    EXPECT_EQ(w.Position(), 3);
    // Assigning a fresh struct clears the earlier faults, so each step tests one fault by itself.
    w.faults = StreamFaults{};
    w.faults.failAbsoluteSeeks = true;
    EXPECT_NE(s->seek64(s, 0, 20), 0);
    // Origin 1 is relative to the current position and origin 0 absolute, so this moves from 3 to
    // 23 while the absolute seek before it is refused.
    EXPECT_EQ(s->seek64(s, 1, 20), 0);
    w.faults = StreamFaults{};
    w.faults.failRelativeSeeks = true;
    EXPECT_NE(s->seek(s, 1, 1), 0);
    EXPECT_EQ(s->seek(s, 0, 7), 0);
    w.faults.tellAnswer = 0x10000;
    uint32_t p = 0;
    // The position is stored even though the answer is not zero; a caller that treats any nonzero
    // answer as failure would wrongly discard it.
    EXPECT_EQ(s->tell(s, &p), 0x10000);
    EXPECT_EQ(p, 7u);
    w.Place(90);
    // Only 10 of the 100 bytes remain after position 90, so a request for 32 ends short without
    // any fault set.
    EXPECT_EQ(Read(s, buf, 32), 10u);
    EXPECT_EQ(buf[0], 90);
    EXPECT_EQ(w.Seeks(), 4u) << "placing the stream is not one of its seeks";
}

TEST(FakeStream, NarrowOperationsOnly) {
    StreamFaults f;
    f.no64 = true;
    f.info24 = 5;
    FakeStream w(Counting(10), "a.tar", f);
    HostStream *s = w.get();
    // The wide operations are absent as null pointers, so a caller has to test them before
    // calling.
    EXPECT_EQ(s->seek64, nullptr);
    EXPECT_EQ(s->tell64, nullptr);
    EXPECT_EQ(s->info(s, StreamInfo64Bit, nullptr), 5);
}

TEST(FakeStream, NameInSixteenBitUnits) {
    FakeStream w(Counting(10), "narrow");
    w.SetWideName(u"caf\u00e9.Z");
    HostStream *s = w.get();
    uint32_t kind = 0;
    EXPECT_EQ(s->info(s, StreamInfoNameKind, &kind), 0);
    EXPECT_EQ(kind, uint32_t{StreamNameWide});
    char name[512];
    // Filling the buffer first proves that the terminator checked below was written by the stream
    // and was not there already.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(s->info(s, StreamInfoName, name), 0);
    // Six characters and the terminator, seven units of 16 bits. They are copied out because a
    // char array need not be aligned for uint16_t.
    uint16_t units[7];
    std::memcpy(units, name, sizeof units);
    EXPECT_EQ(units[0], u'c');
    EXPECT_EQ(units[3], 0xE9);
    EXPECT_EQ(units[6], 0);
    // What the module does with it: the host's own copy to single bytes.
    UTswstrcpy(name, reinterpret_cast<const uint16_t *>(name));
    // The accented letter ends up as the single byte 0xE9, not as a two-byte UTF-8 sequence.
    EXPECT_STREQ(name, "caf\xe9.Z");
    // Everything else reaches the inner stream.
    uint8_t buf[4];
    EXPECT_EQ(Read(s, buf, 4), 4u);
}

} // namespace
} // namespace roroz_test
