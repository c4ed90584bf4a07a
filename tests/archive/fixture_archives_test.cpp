// The committed archives written by GNU tar (v7, oldgnu, gnu, ustar, posix),
// bsdtar and pax, plain and compressed at -b 10 to -b 16: the listing agrees
// with what `TZ=UTC tar -tv` printed when they were made, and every record
// extracts to the same bytes from each form.

#include <sstream>

#include "archive_support.h"

using namespace archive_test;

namespace {

struct Listed {
    std::string name;
    uint64_t size;
    std::string minute; // "YYYY-MM-DD HH:MM"
};

// The regular files of a `tar -tv` listing, in order.
std::vector<Listed> RegularFiles(const std::string &tvPath) {
    std::vector<Listed> out;
    std::istringstream in(std::string(reinterpret_cast<const char *>(ReadFile(tvPath).data()), ReadFile(tvPath).size()));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '-') continue;
        std::istringstream f(line);
        std::string mode, owner, date, time;
        Listed l;
        f >> mode >> owner >> l.size >> date >> time;
        std::getline(f, l.name);
        l.name = l.name.substr(1);
        l.minute = date + "T" + time;
        out.push_back(l);
    }
    return out;
}

std::string Minute(uint32_t dos) { return roroz::host::DosToIso8601(dos).substr(0, 16); }

class FixtureTar : public ::testing::TestWithParam<const char *> {};

TEST_P(FixtureTar, ListsAsTarDidAndExtractsAlikeInEveryForm) {
    const std::string base = std::string(ROROZ_TEST_DATA) + "/";
    const std::string name = GetParam();
    const auto expected = RegularFiles(base + "tar/" + name + ".tv.txt");
    ASSERT_FALSE(expected.empty());
    Opened plain(ReadFile(base + "tar/" + name + ".tar"), RorozKindTar, name + ".tar");
    ASSERT_EQ(plain.openResult, 0);
    plain.s.Section();
    EXPECT_EQ(plain.s.ListAll().result, 0);
    const auto &records = plain.s.records();
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(records[i].size, expected[i].size);
        EXPECT_EQ(Minute(records[i].dosDateTime), expected[i].minute);
        // Whole, from a ustar prefix of 155 bytes as from a long name.
        EXPECT_EQ(records[i].name, expected[i].name);
    }
    std::vector<Bytes> contents(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        auto r = plain.s.ExtractRecord(static_cast<uint32_t>(i), &contents[i]);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(contents[i].size(), records[i].size);
    }
    for (int bits = 10; bits <= 16; ++bits) {
        SCOPED_TRACE(bits);
        const std::string z = base + "tarz/" + name + ".b" + std::to_string(bits) + ".Z";
        Opened c(ReadFile(z), RorozKindCompress, name + ".tar.Z");
        ASSERT_EQ(c.openResult, 0);
        c.s.Section();
        EXPECT_EQ(c.s.ListAll().result, 0);
        ASSERT_EQ(c.s.records().size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(c.s.records()[i].name, records[i].name);
            Bytes out;
            EXPECT_EQ(c.s.ExtractAt(c.s.records()[i].pos, c.s.records()[i].offset, &out).failed, 0);
            EXPECT_TRUE(out == contents[i]) << records[i].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, FixtureTar,
                         ::testing::Values("gnu-v7", "gnu-oldgnu", "gnu-gnu", "gnu-numeric", "gnu-ustar",
                                           "gnu-posix", "bsdtar-default", "bsdtar-ustar", "pax-ustar"),
                         [](const auto &p) {
                             std::string n = p.param;
                             for (char &ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

} // namespace
