// Opening and identifying archives, and the section each kind declares.

#include "archive_support.h"
#include "fake_stream.h"

using namespace archive_test;
using roroz::host::MemoryStream;

namespace {

// The third byte of a .Z header keeps the widest code in its low five bits and the block-mode flag
// in 0x80, so 0x90 is block mode with 16 bits and 0x0C is 12 bits without it. Widths 8 and 17 are
// refused, and so are 0xB0 and 0x50, which set the bits between width and flag. A bare header with
// no codes after it still opens.
TEST(Open, CompressedHeaders) {
    struct Case {
        Bytes bytes;
        int32_t result;
    };
    const Case cases[] = {
        {{0x1F, 0x9D, 0x90}, 0},       {{0x1F, 0x9D, 0x0C}, 0},
        {{0x1F, 0x9D, 0x08}, 9},       {{0x1F, 0x9D, 0x11}, 9},
        {{0x1F, 0x9D, 0xB0}, 9},       {{0x1F, 0x9D, 0x50}, 9},
        {{0x1F, 0x8B, 0x08}, 9},       {{0x1F, 0x9D}, 9},
        {{}, 9},
    };
    // Each Opened is destroyed at the end of its loop pass, so equal counts after the loop mean
    // that refused opens gave their blocks back too.
    const uint32_t before = HostUtilLiveBlocks();
    for (const Case &c : cases) {
        Opened o(c.bytes, RorozKindCompress);
        EXPECT_EQ(o.openResult, c.result);
        if (c.result == 0) {
            EXPECT_EQ(o.s.typeName(), "UNIX Compress");
            EXPECT_EQ(o.s.openInfo().kindClass, 5u);
        }
    }
    EXPECT_EQ(HostUtilLiveBlocks(), before);
}

// Nine-bit codes after the header, packed least significant bit first.
Bytes Codes(uint8_t flags, std::initializer_list<uint32_t> codes) {
    Bytes out = {0x1F, 0x9D, flags};
    uint32_t acc = 0;
    int bits = 0;
    for (uint32_t c : codes) {
        // At most seven bits are left from the code before, so acc never needs more than 16. For
        // {65, 257}: 65 gives byte 0x41 and leaves one zero bit, 257 shifted by one is 0x202 and
        // gives 0x02, and the two bits left go out as a last 0x02.
        acc |= c << bits;
        bits += 9;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

TEST(Open, CodeScanBoundsEachCodeByItsIndex) {
    // Beyond the scan's bound (the code's index from the first free code),
    // and within it but failing the probe's decoding (a first code that is
    // no byte code, a code past the one being defined): 9 either way.
    EXPECT_EQ(Opened(Codes(0x10, {257}), RorozKindCompress).openResult, 9);
    // Block mode reserves 256 as the clear code, so its first free code is 257 and a first code of
    // 258 is out of bounds. Without block mode (0x10) the first free code is 256.
    EXPECT_EQ(Opened(Codes(0x90, {258}), RorozKindCompress).openResult, 9);
    EXPECT_EQ(Opened(Codes(0x90, {65, 259}), RorozKindCompress).openResult, 9);
    EXPECT_EQ(Opened(Codes(0x10, {256}), RorozKindCompress).openResult, 9);
    EXPECT_EQ(Opened(Codes(0x90, {257}), RorozKindCompress).openResult, 9);
    // The bound at index 1 is 257, but after a single byte code the entry being defined is 256, so
    // 257 names nothing yet.
    EXPECT_EQ(Opened(Codes(0x10, {65, 257}), RorozKindCompress).openResult, 9);
    EXPECT_EQ(Opened(Codes(0x90, {65, 258}), RorozKindCompress).openResult, 9);
    // A code equal to the entry being defined is legal: it stands for the previous string plus
    // that string's first byte, here "AA" after "A".
    EXPECT_EQ(Opened(Codes(0x10, {65, 256}), RorozKindCompress).openResult, 0);
    EXPECT_EQ(Opened(Codes(0x90, {65, 257}), RorozKindCompress).openResult, 0);
}

TEST(Open, KindsAndCharacterSets) {
    const Bytes tar = Tar({{"a.txt", "hello"}});
    {
        auto st = MemoryStream(tar, "x.tar");
        TestSession s(Mod());
        s.trace = true;
        // The character set is passed on before the kind is refused, so one call is recorded
        // although the open fails. 720907 is 0x000B000B.
        EXPECT_EQ(s.Open(st->get(), 1805, 0x000B000B, 0), 14);
        EXPECT_EQ(s.openInfo().kindClass, 0u);
        EXPECT_EQ(s.typeName(), "");
        EXPECT_EQ(s.calls, std::vector<std::string>{"SetCharSet(720907)"});
    }
    {
        auto st = MemoryStream(tar, "x.tar");
        TestSession s(Mod());
        s.trace = true;
        // The low 16 bits choose the kind: 0x1070F & 0xFFFF is 1807. A nonzero fourth argument
        // takes the place of the third as character set, 0x14B00000 being 347078656.
        EXPECT_EQ(s.Open(st->get(), 0x1070F, 0x000B000B, 0x14B00000), 0); // counts as 1807
        EXPECT_EQ(s.calls.front(), "SetCharSet(347078656)");
        EXPECT_EQ(s.typeName(), "Tar");
    }
    EXPECT_EQ(Opened(Codes(0x90, {65}), 0x1070E).openResult, 0); // counts as 1806
    EXPECT_EQ(Opened(tar, 0x1070E).openResult, 9);
}

TEST(Open, TarProbe) {
    EXPECT_EQ(Opened(Bytes(), RorozKindTar).openResult, 9);
    // 300 bytes are less than one 512-byte tar block; the 1024 bytes below are two whole blocks,
    // but hold no valid header.
    EXPECT_EQ(Opened(Bytes(300, 'x'), RorozKindTar).openResult, 9);
    EXPECT_EQ(Opened(Bytes(1024, 'x'), RorozKindTar).openResult, 9);
    Opened z(Compress(Tar({{"a.txt", "hello"}})), RorozKindCompress);
    EXPECT_EQ(z.openResult, 0);
    EXPECT_EQ(z.s.typeName(), "Tar");
    Opened single(Compress(ToBytes("just some text")), RorozKindCompress);
    EXPECT_EQ(single.openResult, 0);
    EXPECT_EQ(single.s.typeName(), "UNIX Compress");
    // A plain file of zeros is an empty tar; compressed data that begin with
    // a block of zeros are one file, whose bytes all come back.
    Opened plainZeros(Bytes(1024, 0), RorozKindTar);
    EXPECT_EQ(plainZeros.openResult, 0);
    EXPECT_EQ(plainZeros.s.typeName(), "Tar");
    Bytes zerosThenHello(512, 0);
    for (char c : std::string("hello")) zerosThenHello.push_back(static_cast<uint8_t>(c));
    for (const Bytes &content : {Bytes(4096, 0), Bytes(512, 0), zerosThenHello}) {
        // A single compressed file has no name of its own in the listing, so its record takes the
        // archive's name less ".Z".
        Opened zeros(Compress(content), RorozKindCompress, "disk.img.Z");
        ASSERT_EQ(zeros.openResult, 0);
        EXPECT_EQ(zeros.s.typeName(), "UNIX Compress");
        zeros.s.Section();
        EXPECT_EQ(zeros.s.ListAll().result, 0);
        ASSERT_EQ(Names(zeros.s.records()), std::vector<std::string>{"disk.img"});
        Bytes out;
        EXPECT_EQ(zeros.s.ExtractRecord(0, &out).failed, 0);
        EXPECT_EQ(out, content);
    }
}

TEST(Open, WideArchiveNameIsConverted) {
    roroz_test::FakeStream wide(Compress(ToBytes("plain words")), "ignored");
    wide.SetWideName(u"notes.txt.Z");
    Session s(Mod());
    ASSERT_EQ(s.Open(wide.get(), RorozKindCompress), 0);
    s.Section();
    s.ListAll();
    ASSERT_EQ(s.records().size(), 1u);
    EXPECT_EQ(s.records()[0].name, "notes.txt");
}

// A stream that fills the whole name field and writes no terminator.
int32_t (*innerInfo)(HostStream *, uint32_t, void *) = nullptr;
int32_t FullNameInfo(HostStream *s, uint32_t item, void *out) {
    // Other items go to the saved function, so only the name is replaced and the stream can still
    // be read.
    if (item != StreamInfoName) return innerInfo(s, item, out);
    std::memset(out, 'n', 512);
    return 0;
}

TEST(Open, ArchiveNameWithoutTerminatorEndsInsideTheField) {
    // The five bytes after the header hold the codes 65, 66, 257 and 259, which decode to
    // "ABABABA", so the archive is a single file named after the stream.
    auto st = MemoryStream({0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08}, "ignored");
    // The original function must be saved before it is replaced, since FullNameInfo calls it
    // through innerInfo.
    innerInfo = st->get()->info;
    st->get()->info = &FullNameInfo;
    Session s(Mod());
    ASSERT_EQ(s.Open(st->get(), RorozKindCompress), 0);
    s.Section();
    s.ListAll();
    ASSERT_EQ(s.records().size(), 1u);
    // Of the 512 bytes filled, the last two are not part of the name.
    EXPECT_EQ(s.records()[0].name, std::string(510, 'n'));
}

TEST(Open, SecondOpenWithoutCloseReleasesTheFirst) {
    const uint32_t before = HostUtilLiveBlocks();
    const Bytes tar = Tar({{"a.txt", "hello"}});
    auto st = MemoryStream(tar, "x.tar");
    {
        Session s(Mod());
        ASSERT_EQ(s.Open(st->get(), RorozKindTar), 0);
        // Taken with one archive open: if the second Open kept anything of the first, the count
        // would rise above this.
        const uint32_t open = HostUtilLiveBlocks();
        ASSERT_EQ(s.Open(st->get(), RorozKindTar), 0);
        EXPECT_EQ(HostUtilLiveBlocks(), open);
    }
    EXPECT_EQ(HostUtilLiveBlocks(), before);
}

std::vector<std::string> SectionCalls(const Bytes &bytes, uint32_t kind) {
    Opened o(bytes, kind);
    EXPECT_EQ(o.openResult, 0);
    // Tracing starts after the open, so the list holds the calls of Section alone.
    o.s.trace = true;
    o.s.calls.clear();
    EXPECT_EQ(o.s.Section(), 0);
    return o.s.calls;
}

std::vector<std::string> FieldCalls(const std::string &w, const std::string &label, const std::string &fmt) {
    return {"DefineField(" + w + "," + label + ",5)", "SetFieldFormat(" + fmt + ")", "SetSectionAttr(79,2,0,0)"};
}

TEST(Section, FieldsByKind) {
    // A tar section makes 4 opening calls, 3 for each of its 6 fields and 1 at the end, 23 in all;
    // a single compressed file has 2 fields and so 11 calls. The whole list is compared, so order
    // counts as well.
    auto expect = [](bool tar, const char *owner, const char *group) {
        std::vector<std::string> v = {"SetSectionType(5,0,0)", "SetSectionName(Archive Section)",
                                      "SetSectionAttr(84,2444240,0,0)", "BeginFields()"};
        auto add = [&](std::vector<std::string> f) { v.insert(v.end(), f.begin(), f.end()); };
        add(FieldCalls("25", "65811", "0,134217728,65548"));
        if (tar) {
            add(FieldCalls("10", "65812", "0,268435464,131088"));
            add(FieldCalls("18", "65813", "607880,338379008,65537"));
            add(FieldCalls("10", owner, "607880,0,65548"));
            add(FieldCalls("10", group, "607880,0,65548"));
        }
        add(FieldCalls("0", "0", "0,0,65555"));
        v.push_back("EndFields()");
        return v;
    };
    EXPECT_EQ(SectionCalls(Tar({{"a", "b"}}, true), RorozKindTar), expect(true, "65824", "65825"));
    EXPECT_EQ(SectionCalls(Tar({{"a", "b"}}, false), RorozKindTar), expect(true, "65826", "65827"));
    EXPECT_EQ(SectionCalls(Compress(ToBytes("text")), RorozKindCompress), expect(false, "", ""));
    EXPECT_EQ(SectionCalls(Compress(Tar({{"a", "b"}})), RorozKindCompress), expect(true, "65824", "65825"));
}

TEST(Section, OptionReportsFirstForCompressedInputOnly) {
    const uint32_t one = 1, zero = 0;
    // The option is set outside any session and stays set for later ones, so it must be cleared at
    // the end; otherwise the exact lists in FieldsByKind would meet an extra first call. The
    // checks here are EXPECTs, which do not leave the test before that.
    HostUtilSetOption(273246, &one, 4);
    auto tarCalls = SectionCalls(Tar({{"a", "b"}}), RorozKindTar);
    EXPECT_EQ(tarCalls.front(), "SetSectionType(5,0,0)");
    auto zCalls = SectionCalls(Compress(ToBytes("text")), RorozKindCompress);
    EXPECT_EQ(zCalls.front(), "ReportError(270)");
    EXPECT_EQ(zCalls[1], "SetSectionType(5,0,0)");
    HostUtilSetOption(273246, &zero, 4);
    EXPECT_EQ(SectionCalls(Compress(ToBytes("text")), RorozKindCompress).front(), "SetSectionType(5,0,0)");
    HostUtilClearOption(273246);
}

} // namespace
