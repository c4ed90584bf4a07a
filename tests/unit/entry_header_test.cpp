// Reading entry headers: name assembly, type flags, numeric fields, and GNU
// long names across name blocks.

#include <gtest/gtest.h>

#include "tar/tar.h"
#include "tar_writer.h"
#include "unit_support.h"

using namespace roroz;
using Entry = roroz_test::TarEntry;
using roroz_test::Tar;
using Bytes = std::vector<uint8_t>;

namespace {

// A reader over a plain tar, with the name buffer the open allocates.
struct TarReader : unit::Reader {
    // Sets up by hand the state ReadEntry needs. The capacity must equal the allocated size,
    // because it decides whether a name still fits the buffer, and the buffer is zeroed so that it
    // starts as an empty string. The seek to offset 0 comes last and makes the first Next() read
    // the first header.
    TarReader(const Bytes &tar, int16_t kind) : Reader(tar, false) {
        p->tarKind = kind;
        p->entry.nameHandle = SYSNativeAlloc(NameBufferSize);
        p->entry.name = static_cast<char *>(SYSNativeLock(p->entry.nameHandle));
        p->entry.nameCapacity = NameBufferSize;
        std::memset(p->entry.name, 0, NameBufferSize);
        SeekData(p, 0, 0, BlockSize);
    }
    Status Next() { return ReadEntry(p); }
    const EntryInfo &e() const { return p->entry; }
};

// The data is always the four bytes "data", which is why tests using this helper expect a size of
// 4 and one padded data block after the header.
Entry Named(std::string name, std::string prefix = "", char type = '0') {
    Entry e(std::move(name), "data");
    e.prefix = std::move(prefix);
    e.type = type;
    return e;
}

TEST(EntryHeader, NameAssembly) {
    struct Case {
        Entry entry;
        int16_t kind;
        std::string name;
        // Index where the last path component starts: "a/b/c" gives 4, and a 155-byte prefix plus
        // the slash gives 156. A name ending in a slash gives 0.
        int baseOffset;
        char type;
    };
    // These lengths fill both header fields. 155 + 1 + 100 is 256 characters, so with the
    // terminator the name needs 257 bytes and the buffer must grow, while a 99-byte name needs
    // exactly 256 and still fits.
    const std::string p155(155, 'p'), n100(100, 'n');
    const Case cases[] = {
        // The whole 256 bytes of a full prefix and name: no byte is cut.
        {Named(n100, p155), 2, p155 + "/" + n100, 156, '0'},
        {Named(std::string(99, 'n'), p155), 2, p155 + "/" + std::string(99, 'n'), 156, '0'},
        {Named("a/b/c"), 2, "a/b/c", 4, '0'},
        {Named("c", "a/b"), 2, "a/b/c", 4, '0'},
        {Named("x", "pre"), 1, "x", 0, '0'}, // old-style archives have no prefix
        {Named(n100), 1, n100, 0, '0'},      // a full name field has no NUL
        {Named("dir/", "", '0'), 2, "dir/", 0, '?'},
        {Named("", "", '0'), 2, "", 0, '?'},
        {Named("file", "", '\0'), 2, "file", 0, '0'},
        {Named("ln", "", '2'), 2, "ln", 0, '2'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TarReader r(Tar({c.entry}, c.kind == 2), c.kind);
        ASSERT_EQ(r.Next(), Status::Ok);
        EXPECT_EQ(std::string(r.e().name), c.name);
        EXPECT_EQ(r.e().baseOffset, c.baseOffset);
        EXPECT_EQ(r.e().typeFlag, c.type);
        EXPECT_EQ(r.e().size, 4u);
        EXPECT_EQ(r.e().mtime, 1234567890u);
        EXPECT_STREQ(r.e().mode, "0000644");
        // The buffer grows past its 256 bytes only for a name that needs it.
        EXPECT_EQ(r.e().nameCapacity, c.name.size() < 256 ? 256u : 768u);
    }
}

TEST(EntryHeader, OwnerAndGroupByArchiveKind) {
    // The same entry is read under both kinds: kind 2 reports the owner and group names, kind 1
    // the octal id fields as text, where 0001750 is 1000 and 0000024 is 20.
    TarReader ustar(Tar({Named("a")}, true), 2);
    ASSERT_EQ(ustar.Next(), Status::Ok);
    EXPECT_STREQ(ustar.e().owner, "alice");
    EXPECT_STREQ(ustar.e().group, "staff");
    TarReader old(Tar({Named("a")}, false), 1);
    ASSERT_EQ(old.Next(), Status::Ok);
    EXPECT_STREQ(old.e().owner, "0001750");
    EXPECT_STREQ(old.e().group, "0000024");
}

TEST(EntryHeader, NumericFields) {
    Entry blank = Named("second");
    blank.sizeField = std::string(12, ' ');
    Entry first = Named("first");
    first.data = std::string(10, 'x');
    {
        TarReader r(Tar({first, blank}), 2);
        ASSERT_EQ(r.Next(), Status::Ok);
        // The second header lies at 1024: 512 bytes of first header, then 10 bytes of data padded
        // to 512.
        SeekData(r.p, 1024, 0, BlockSize);
        ASSERT_EQ(r.Next(), Status::Ok);
        EXPECT_EQ(r.e().size, 10u) << "a blank size keeps the previous entry's";
    }
    struct Case {
        std::string field;
        Status result;
    };
    // A leading byte of 0x80 marks a binary size instead of octal text. The explicit lengths keep
    // the embedded NULs, so 4 + 8 bytes fill the 12-byte field. 2^63 - 512 is the largest multiple
    // of 512 a signed 64-bit offset can hold; one byte more would round up to 2^63. The last case
    // fails because 9 is not an octal digit.
    const std::string top = std::string("\x80\0\0\0", 4);
    const Case cases[] = {
        {top + std::string("\x7f\xff\xff\xff\xff\xff\xfe\x00", 8), Status::Ok},     // 2^63 - 512
        {top + std::string("\x7f\xff\xff\xff\xff\xff\xfe\x01", 8), Status::BadHeader}, // one more
        {top + std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8), Status::BadHeader}, // "negative"
        {std::string("00000000009\0", 12), Status::BadHeader},
    };
    for (const Case &c : cases) {
        Entry e = Named("big");
        e.sizeField = c.field;
        e.data.clear();
        TarReader r(Tar({e}), 2);
        EXPECT_EQ(r.Next(), c.result);
    }
}

TEST(EntryHeader, EndsOfTheArchive) {
    // Two zero blocks are a proper end, unlike input that simply stops. The latter is a bad
    // header, yet it does not set the reader's failed flag.
    TarReader zero(Bytes(1024, 0), 2);
    EXPECT_EQ(zero.Next(), Status::End);
    TarReader empty(Bytes(), 2);
    EXPECT_EQ(empty.Next(), Status::BadHeader) << "input ending where a header should start";
    EXPECT_FALSE(empty.p->failed);
}

TEST(LongName, LengthsAndBufferGrowth) {
    struct Case {
        size_t length;
        uint32_t capacity;
    };
    // Each capacity is the smallest 256 + 512 * k that holds the name and its terminator: 255
    // needs 256 bytes and stays, 256 needs 257 and gets 768, 768 needs 769 and gets 1280.
    const Case cases[] = {{100, 256}, {255, 256}, {256, 768}, {511, 768}, {512, 768},
                          {600, 768}, {768, 1280}, {1024, 1280}, {1536, 1792}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::string name;
        // The pattern repeats every 23 letters, which does not divide 512, so a skipped or
        // repeated block changes the text. It has no slash, hence the base offset of 0 below.
        for (size_t i = 0; i < c.length; ++i) name += char('a' + i % 23);
        Entry e = Named("short");
        e.longName = name;
        TarReader r(Tar({e, Named("next")}), 2);
        ASSERT_EQ(r.Next(), Status::Ok);
        EXPECT_EQ(std::string(r.e().name), name) << "no 255-byte cut for long names";
        EXPECT_EQ(r.e().nameCapacity, c.capacity);
        EXPECT_EQ(r.e().baseOffset, 0);
        EXPECT_EQ(r.e().typeFlag, '0');
        // The entry after it is read normally: a multiple of 512 does not end the archive.
        SeekData(r.p, r.p->dataPos + 512, 0, BlockSize);
        ASSERT_EQ(r.Next(), Status::Ok);
        EXPECT_STREQ(r.e().name, "next");
    }
}

TEST(LongName, Limits) {
    // Up to 1 MiB is read; a longer name is a failure, not unbounded growth.
    for (size_t length : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
        Entry e = Named("short");
        e.longName = std::string(length, 'm');
        TarReader r(Tar({e}), 2);
        EXPECT_EQ(r.Next(), length <= (1u << 20) ? Status::Ok : Status::BadHeader) << length;
        // Checked for the refused length too, so the refusal must not leave an oversized buffer
        // behind.
        EXPECT_LE(r.e().nameCapacity, (1u << 20) + 512);
    }
    // A name header followed by the end of the archive, or by nothing.
    Bytes header = Tar({Named("././@LongLink", "", 'L')}, true, 0);
    // Keeps only the name header and drops the block with its text.
    header.resize(512);
    Bytes ended = header;
    ended.resize(2048, 0);
    TarReader atEnd(ended, 2);
    EXPECT_EQ(atEnd.Next(), Status::End);
    TarReader cut(header, 2);
    EXPECT_EQ(cut.Next(), Status::BadHeader);
    // A long name whose real header is missing.
    Entry e = Named("short");
    e.longName = std::string(700, 'q');
    Bytes noHeader = Tar({e}, true, 0);
    // One name header plus two blocks for the 700 bytes of text, so the input stops exactly where
    // the real header should start.
    noHeader.resize(512 * 3);
    TarReader lost(noHeader, 2);
    EXPECT_EQ(lost.Next(), Status::BadHeader);
}

TEST(LongName, FailedResizeKeepsTheOldBuffer) {
    // The live block count is taken before the inner scope, so the reader's destructor has run
    // when it is compared and a leaked name buffer would show.
    const uint32_t before = HostUtilLiveBlocks();
    {
        Entry e = Named("short");
        e.longName = std::string(900, 'r');
        TarReader r(Tar({e}), 2);
        // Armed only after the constructor has allocated its buffer, so the allocation that fails
        // is the one growing it for the 900-byte name.
        HostUtilFailAllocAt(1);
        EXPECT_EQ(r.Next(), Status::NoMemory);
        HostUtilFailAllocAt(0);
        EXPECT_EQ(r.e().nameCapacity, 256u);
        // Capacity and real block size must still agree after the failure; a capacity raised too
        // early would let later reads write past the block.
        EXPECT_EQ(HostUtilBlockSize(r.e().nameHandle), 256u);
        ASSERT_NE(r.e().name, nullptr);
        r.e().name[255] = 0; // still ours to write
    }
    EXPECT_EQ(HostUtilLiveBlocks(), before);
    EXPECT_EQ(HostUtilViolations(), 0u);
    HostUtilResetCounters();
}

} // namespace
