// The table listing of a .tar.Z, with its decoding on a thread of its own,
// against the direct listing: the same records, the same status and the
// same message on every archive, whole or damaged.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../host/test_util.h"
#include "lzw_encoder.h"
#include "overlap.h"
#include "peer_tools.h"
#include "random_bytes.h"
#include "session.h"
#include "tar_writer.h"

using namespace roroz_test;
using namespace roroz::tool;

namespace {

const std::string Data = ROROZ_TOOL_DATA_DIR "/..";

struct Listing {
    bool opened = false, overlapped = false;
    int status = -1;
    std::string error;
    std::vector<std::string> records;
};

Listing List(const std::string &path, bool table) {
    Listing l;
    Context c;
    std::string error;
    c.module = roroz::host::LoadModule("", &error);
    if (!c.module) {
        ADD_FAILURE() << error;
        return l;
    }
    Input in;
    Archive a;
    if (in.Open(path, c) != ExitOk || OpenArchive(c, in, &a) != ExitOk) return l;
    l.opened = true;
    l.overlapped = table && CanOverlap(c, in, a);
    auto each = [&](roroz::host::Record &r) {
        l.records.push_back(std::to_string(r.number) + " " + r.name + " " + std::to_string(r.size) + " " +
                            std::to_string(r.dosDateTime) + " " + r.owner + "/" + r.group);
        return false;
    };
    l.status = table ? ListTable(c, in, a, each, &l.error) : ListArchive(a, each, &l.error, true);
    return l;
}

// Whether the table went the overlapped way.
bool ExpectSame(const std::string &path) {
    SCOPED_TRACE(path);
    const Listing direct = List(path, false), table = List(path, true);
    EXPECT_EQ(direct.opened, table.opened);
    EXPECT_EQ(table.status, direct.status);
    EXPECT_EQ(table.error, direct.error);
    EXPECT_EQ(table.records, direct.records);
    return table.overlapped;
}

std::vector<std::string> Files(const std::string &dir, const std::string &suffix) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d && (e = readdir(d));) {
        const std::string name = e->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(dir + "/" + name);
    }
    if (d) closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Every .tar.Z the tests hold, from GNU tar, bsdtar, tarfile and compress
// at every width, old formats and clear codes included.
TEST(OverlappedListing, WholeArchivesListAsDirectly) {
    std::vector<std::string> archives = {ROROZ_EXAMPLES_DIR "/sample.tar.Z", Data + "/tool/slow.tar.Z"};
    for (const char *dir : {"/tarz", "/modern", "/legacy", "/clear"})
        for (const std::string &f : Files(Data + dir, ".Z")) archives.push_back(f);
    size_t tars = 0; // the others are single compressed files
    for (const std::string &f : archives) tars += ExpectSame(f);
    EXPECT_GT(tars, 60u);
}

// Cut anywhere, a byte changed, garbage after the end: whatever the direct
// listing prints and says, so does the table's, though the decoding ran
// ahead of the listing and the plain listing passes over data unread.
TEST(OverlappedListing, DamagedArchivesListAsDirectly) {
    ScratchDir dir;
    std::string many;
    for (int i = 0; i < 300; ++i) many += TarMember("f" + std::to_string(i), std::string(static_cast<size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26)));
    many += TarEnd();
    EncodeOptions withClears;
    withClears.clearAt = {9000, 70000, 200000};
    const std::vector<std::vector<uint8_t>> bases = {
        ReadFile(ROROZ_EXAMPLES_DIR "/sample.tar.Z"), ReadFile(Data + "/clear/tar_b11.Z"),
        EncodeZ(std::vector<uint8_t>(many.begin(), many.end()), withClears)};
    Random random(20270102);
    int n = 0, overlapped = 0;
    for (const std::vector<uint8_t> &base : bases) {
        for (int k = 1; k < 24; ++k) {
            std::vector<uint8_t> cut(base.begin(), base.begin() + static_cast<long>(base.size() * k / 24));
            std::vector<uint8_t> flipped = base;
            flipped[3 + random.Below(static_cast<uint32_t>(flipped.size() - 3))] ^= static_cast<uint8_t>(1 + random.Below(255));
            std::vector<uint8_t> tail = base;
            for (int i = 0; i < k * 7; ++i) tail.push_back(static_cast<uint8_t>(random.Below(256)));
            for (const auto *v : {&cut, &flipped, &tail}) {
                const std::string path = dir / ("d" + std::to_string(n++) + ".tar.Z");
                WriteFile(path, std::string(v->begin(), v->end()));
                overlapped += ExpectSame(path);
            }
        }
    }
    EXPECT_GT(overlapped, n / 2); // most of them open as a tar and go the overlapped way
}

// Without block mode there is no clear code to lead with: the listing is
// direct, and the same.
TEST(OverlappedListing, NonBlockModeListsDirectly) {
    ScratchDir dir;
    const std::string tar = TarMember("a.txt", "alpha\n") + TarMember("b.txt", std::string(5000, 'b')) + TarEnd();
    EncodeOptions plain;
    plain.blockMode = false;
    const std::vector<uint8_t> z = EncodeZ(std::vector<uint8_t>(tar.begin(), tar.end()), plain);
    WriteFile(dir / "nb.tar.Z", std::string(z.begin(), z.end()));
    EXPECT_FALSE(ExpectSame(dir / "nb.tar.Z"));
    EXPECT_EQ(List(dir / "nb.tar.Z", true).records.size(), 2u);
}

// What the leading codes are made to be: compress decodes them to 528
// bytes of 'x' and then the file's own bytes.
TEST(OverlappedListing, LeadingCodesDecodeAsCompressSays) {
    ROROZ_NEED_PEER("compress");
    ScratchDir dir;
    const std::vector<uint8_t> file = ReadFile(ROROZ_EXAMPLES_DIR "/sample.tar.Z");
    auto lead = LeadingCodesStream(file.data(), file.size(), roroz::host::MemoryStream(file));
    HostStream *s = lead->get();
    std::string led(3 + 45 + file.size() - 3, '\0');
    uint32_t got = 0;
    ASSERT_EQ(s->read(s, led.data(), static_cast<uint32_t>(led.size()), &got), 0);
    ASSERT_EQ(got, led.size());
    WriteFile(dir / "led.Z", led);
    WriteFile(dir / "file.Z", std::string(file.begin(), file.end()));
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && compress -dc led.Z > led && compress -dc file.Z > file"), 0);
    const std::vector<uint8_t> decoded = ReadFile(dir / "led"), plain = ReadFile(dir / "file");
    ASSERT_EQ(decoded.size(), LeadingBytes + plain.size());
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + LeadingBytes), std::string(LeadingBytes, 'x'));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), decoded.begin() + LeadingBytes));
}

} // namespace
