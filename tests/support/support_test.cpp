// The test helpers against the real tools: if our encoder, reference decoder or tar
// builder drifted from what compress and tar do, every test built on them would be
// checking the module against the wrong thing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "peer_tools.h"
#include "random_bytes.h"
#include "tar_writer.h"

namespace roroz_test {
namespace {

std::vector<uint8_t> Text(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "record " + std::to_string(i * 7919 % 1000) + " of the archive holds block " + std::to_string(i % 37) +
             "\n";
    s.resize(n);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A macro: GTEST_SKIP only returns from the function it stands in.
#define NEED_TOOL(name)                                                                                                \
    if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed"

TEST(LzwEncoder, EveryWidthAndModeDecodesWithCompressAndOurDecoder) {
    NEED_TOOL("compress");
    struct Mode {
        const char *name;
        bool block, clearFull;
    } modes[] = {{"block", true, false}, {"nonblock", false, false}, {"clear-when-full", true, true}};
    std::vector<std::vector<uint8_t>> inputs;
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
    for (const ZFixture &f : ZFixtures())
        if (f.file.rfind("nonblock/", 0) != 0) files.push_back(f.file);
    for (const char *w : {"gnu-v7", "gnu-posix", "bsdtar", "pax", "long-gnu"})
        files.push_back(std::string("writers/") + w + ".tar.Z");
    ASSERT_GT(files.size(), 90u);
    size_t clears = 0;
    for (const std::string &file : files) {
        const std::vector<uint8_t> real = ReadFixture(file);
        DecodeResult r = DecodeZ(real);
        ASSERT_TRUE(r.ok) << file << ": " << r.error;
        EncodeOptions o;
        o.maxBits = r.maxBits;
        for (const ZClearPoint &cp : r.clears) o.clearAt.push_back(cp.outputOffset);
        clears += r.clears.size();
        EXPECT_EQ(EncodeZ(r.data, o), real) << file << ", " << r.clears.size() << " clears";
    }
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
        EXPECT_EQ(EncodeZ(ReadFixture(c.source), o), ReadFixture(c.file)) << c.file;
    }
}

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
    EXPECT_EQ(block.widthChangeOffsets[0], 3u + 32 * 9);
    EXPECT_EQ(nonblock.widthChangeOffsets[0], 3u + 33 * 9);

    // Without the padding the stream is continuous and compress -d loses sync.
    o.padAtWidthChange = false;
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
    EXPECT_EQ(EncodeZ(r.data), ababa);

    ZCodeWriter w(0x90);
    w.Put('A', 9);
    w.Put('B', 9);
    w.Put(259, 9); // next free code is 257
    EXPECT_FALSE(DecodeZ(w.Bytes()).ok);
    EXPECT_FALSE(DecodeZ(std::vector<uint8_t>{0x1F, 0x9D, 0xB0}).ok); // reserved bits
    EXPECT_FALSE(DecodeZ(std::vector<uint8_t>{0x1F, 0x9D, 0x88}).ok); // maxBits 8
}

TEST(LzwDecoder, ReadsEveryCommittedFixture) {
    for (const ZFixture &f : ZFixtures()) {
        DecodeResult r = DecodeZ(ReadFixture(f.file));
        ASSERT_TRUE(r.ok) << f.file << ": " << r.error;
        EXPECT_EQ(r.data.size(), f.length) << f.file;
        EXPECT_EQ(Sha256Hex(r.data), f.sha256) << f.file;
    }
}

TEST(TarWriter, HeadersReadByGnuTarAsBuilt) {
    NEED_TOOL("tar");
    TarHeader big = TarHeader::File("big.bin", 0);
    big.SetBase256(tarfield::kSize, 12, 9663676416ull); // 9 GiB
    big.Finish();
    TarHeader oldStyle = TarHeader::File("v7.txt", 3, TarMagic::kNone);
    oldStyle.SetByte(tarfield::kTypeFlag, 0);
    oldStyle.Finish();
    TarHeader high = TarHeader::File("h\xc3\xa9.txt", 2);
    high.Finish(ChecksumKind::kSigned);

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
    std::vector<uint8_t> verbose = RunFilter("TZ=UTC tar -tvf - 2>/dev/null", b.Bytes());
    EXPECT_NE(std::string(verbose.begin(), verbose.end()).find(" 9663676416 2021-03-04 05:06 big.bin"),
              std::string::npos);

    TarHeader wrong = TarHeader::File("w.txt", 0);
    wrong.Finish(ChecksumKind::kWrong);
    EXPECT_NE(wrong.UnsignedSum(), 0u);
    TarBuilder bad;
    bad.Add(wrong).AddZeroBlocks();
    RunFilter("tar -tf - 2>/dev/null", bad.Bytes(), &rc);
    EXPECT_NE(rc, 0);
    wrong.MakeWordSumZero();
    EXPECT_EQ(wrong.WordSum(), 0);
}

TEST(PeerTools, Sha256) {
    EXPECT_EQ(Sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace roroz_test
