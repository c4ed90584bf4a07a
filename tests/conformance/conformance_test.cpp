// Archives written by the peer tools (GNU tar in every format, sparse files
// included, bsdtar, pax, Python's tarfile, compress at every width) and
// damaged copies of them, read through the loaded module: each listing must
// give the records the manifest names, every record must extract to the
// expected bytes by record number and by locator, and a paged listing must
// give the same records as an unbroken one.
//
// The corpus and its manifest are made by generate.py (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "roroz/roroz_host.h"
#include "test_module.h"

#ifdef ROROZ_HAVE_LZW_ENCODER
#include "lzw_encoder.h"
#endif

namespace {

using roroz::host::ListOptions;
using roroz::host::ListResult;
using roroz::host::Module;
using roroz::host::Record;
using roroz::host::Session;
using Bytes = std::vector<uint8_t>;

Module &Mod() { return roroz_test::TestModule(); }


// Names come as hex pairs, so tabs and odd bytes in them cannot break the manifest's lines:
// "612e74" gives "a.t". A lone "=" stands for the empty string, and an odd last digit is ignored.
std::string Unhex(const std::string &h) {
    if (h == "=") return "";
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Empty fields are kept, so n tabs give n + 1 fields. Even an empty line gives one empty field,
// which is why the reader of the manifest can look at f[0] without checking the size.
std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    f.push_back(cur);
    return f;
}

// The expected content is not stored here but named as a slice: len bytes at srcOff of the corpus
// file src. The two check flags tell whether the manifest gave the values that follow them;
// without them the defaults must not be compared.
struct ExpectedRecord {
    std::string name, owner, group;
    bool checkFields = false; // size, date, owner, group (tar records)
    uint64_t size = 0;
    uint32_t dos = 0;
    bool checkLocator = false;
    uint32_t pos = 0, offset = 0;
    std::string src;
    uint64_t srcOff = 0, len = 0;
    uint16_t failed = 0;
};

// When open is not 0 the archive must be refused, and the listing values and records are not
// looked at.
struct ExpectedArchive {
    std::string id, group, file, typeName;
    uint32_t kind = 0;
    int32_t open = 0, result = 0;
    bool ended = true;
    std::vector<uint32_t> errors;
    std::vector<ExpectedRecord> records;
};

struct Corpus {
    bool loaded = false;
    std::string dir, error;
    std::vector<ExpectedArchive> archives;
    std::map<std::string, std::string> skips; // group or writer -> reason
    std::vector<std::string> notes;
};

// Reads the manifest once, on first use, and keeps the outcome, a failed load included; tests must
// check loaded before they use the rest. An "archive" line starts an entry, and the "list" and
// "rec" lines after it fill in that entry, so the order of lines matters. A line with an unknown
// first word or an unexpected number of fields is passed over.
const Corpus &TheCorpus() {
    static Corpus c = [] {
        Corpus k;
        k.dir = ROROZ_CONF_CORPUS;
        std::ifstream in(k.dir + "/manifest.txt");
        if (!in) {
            k.error = "no corpus at " + k.dir + ": run generate.py (ctest runs it as conformance_corpus)";
            return k;
        }
        std::string line;
        while (std::getline(in, line)) {
            auto f = Split(line);
            if (f[0] == "skip" && f.size() >= 3) {
                k.skips[f[1]] = f[2];
            } else if (f[0] == "note" && f.size() >= 2) {
                k.notes.push_back(f[1]);
            } else if (f[0] == "archive" && f.size() == 7) {
                ExpectedArchive a;
                a.id = f[1];
                a.group = f[2];
                a.kind = static_cast<uint32_t>(std::stoul(f[3]));
                a.file = f[4];
                a.typeName = Unhex(f[5]);
                a.open = std::stoi(f[6]);
                k.archives.push_back(a);
            } else if (f[0] == "list" && f.size() == 4 && !k.archives.empty()) {
                auto &a = k.archives.back();
                a.result = std::stoi(f[1]);
                a.ended = f[2] == "1";
                // A "-" means no errors are expected; otherwise the field is a comma-separated
                // list, so "270,9" gives two entries in the order they must be reported.
                if (f[3] != "-") {
                    std::stringstream ss(f[3]);
                    std::string e;
                    while (std::getline(ss, e, ',')) a.errors.push_back(static_cast<uint32_t>(std::stoul(e)));
                }
            } else if (f[0] == "rec" && f.size() == 12 && !k.archives.empty()) {
                ExpectedRecord r;
                r.name = Unhex(f[1]);
                // A "-" for the size marks a record without tar fields; the date, owner and group
                // beside it are then not parsed.
                if (f[2] != "-") {
                    r.checkFields = true;
                    r.size = std::stoull(f[2]);
                    r.dos = static_cast<uint32_t>(std::stoul(f[3]));
                    r.owner = Unhex(f[4]);
                    r.group = Unhex(f[5]);
                }
                // Position and offset are likewise given together or not at all.
                if (f[6] != "-") {
                    r.checkLocator = true;
                    r.pos = static_cast<uint32_t>(std::stoul(f[6]));
                    r.offset = static_cast<uint32_t>(std::stoul(f[7]));
                }
                r.src = Unhex(f[8]);
                r.srcOff = std::stoull(f[9]);
                r.len = std::stoull(f[10]);
                r.failed = static_cast<uint16_t>(std::stoi(f[11]));
                k.archives.back().records.push_back(r);
            }
        }
        k.loaded = true;
        return k;
    }();
    return c;
}

// Totals of one test process, printed when a group ends.
struct Counts {
    size_t archives = 0, records = 0, extractions = 0;
    uint64_t bytes = 0;
};

// Reads corpus files whole and keeps them, as many records share one source. A reference from Get
// lasts only until a later call empties the cache, so a caller that goes on to use the same object
// must copy the bytes first.
class Sources {
public:
    const Bytes &Get(const std::string &rel) {
        auto it = cache_.find(rel);
        if (it != cache_.end()) return it->second;
        // The cache grows to 65 files; the next file not found in it clears them all. A file that
        // cannot be read gives empty bytes, which the range check in CheckArchive catches when a
        // record expects content.
        if (cache_.size() > 64) cache_.clear();
        Bytes b;
        std::ifstream in(TheCorpus().dir + "/" + rel, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return cache_[rel] = std::move(b);
    }

private:
    std::map<std::string, Bytes> cache_;
};

std::string Show(const std::string &s) {
    std::string out;
    // Longer strings are cut to their first and last 38 bytes, so a name of 1024 bytes prints as
    // 79 characters followed by its true size.
    for (unsigned char c : s.size() > 80 ? s.substr(0, 38) + "..." + s.substr(s.size() - 38) : s) out += static_cast<char>(c);
    return out + " (" + std::to_string(s.size()) + " bytes)";
}

// The session works on a raw pointer to the stream. Members are destroyed in reverse order, so
// stream has to stay declared before s to outlive it. If the file cannot be opened, stream is null
// and open keeps its -1.
struct Opened {
    std::unique_ptr<roroz::host::Stream> stream;
    std::unique_ptr<Session> s;
    int32_t open = -1;
    Opened(const std::string &path, uint32_t kind) {
        stream = roroz::host::FileStream(path);
        s = std::make_unique<Session>(Mod());
        if (stream) open = s->Open(stream->get(), kind);
    }
};

// The locator is compared too, so a paged listing has to give the same positions and not only the
// same names.
bool SameRecord(const Record &a, const Record &b) {
    return a.name == b.name && a.size == b.size && a.dosDateTime == b.dosDateTime && a.owner == b.owner &&
           a.group == b.group && a.hasLocator == b.hasLocator && a.pos == b.pos && a.offset == b.offset;
}

// The bytes are compared even where a failure is expected: a damaged record must still deliver
// exactly the part the manifest names. The final comparison is an EXPECT_TRUE, so a mismatch
// prints a short message instead of two whole buffers.
void CheckExtraction(const char *how, const roroz::host::ExtractResult &e, const Bytes &out, const Bytes &want,
                     const ExpectedRecord &x, Counts *counts) {
    EXPECT_EQ(e.result, 0) << how;
    EXPECT_EQ(e.failed, x.failed) << how;
    EXPECT_TRUE(e.errors.empty()) << how;
    EXPECT_EQ(out.size(), want.size()) << how;
    EXPECT_TRUE(out == want) << how << ": the bytes differ";
    counts->bytes += out.size();
    ++counts->extractions;
}

// Lists the archive in one go, checks each record and extracts it twice, then lists it again in
// pages with a second session. A failed ASSERT leaves only this function, so the caller's loop
// goes on with the next archive.
void CheckArchive(const ExpectedArchive &a, Sources *sources, Counts *counts) {
    SCOPED_TRACE(a.id);
    const std::string path = TheCorpus().dir + "/" + a.file;
    Opened o(path, a.kind);
    ASSERT_TRUE(o.stream) << path;
    ++counts->archives;
    ASSERT_EQ(o.open, a.open);
    if (a.open != 0) return;
    EXPECT_EQ(o.s->typeName(), a.typeName);
    o.s->Section();
    const ListResult r = o.s->ListAll();
    EXPECT_EQ(r.result, a.result);
    EXPECT_EQ(r.ended, a.ended);
    EXPECT_EQ(r.errors, a.errors);
    EXPECT_EQ(r.conflicts, 0u);
    const auto &got = o.s->records();
    // Must stop here on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(got.size(), a.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Record &g = got[i];
        const ExpectedRecord &x = a.records[i];
        SCOPED_TRACE("record " + std::to_string(i) + " " + Show(x.name));
        EXPECT_EQ(g.name, x.name) << Show(g.name);
        // Holds both ways: a record the manifest gives no fields for must not report a size
        // either.
        EXPECT_EQ(g.hasSize, x.checkFields);
        EXPECT_TRUE(g.hasLocator);
        if (x.checkFields) {
            EXPECT_EQ(g.size, x.size);
            EXPECT_EQ(g.dosDateTime, x.dos) << roroz::host::DosToIso8601(g.dosDateTime) << " instead of "
                                            << roroz::host::DosToIso8601(x.dos);
            EXPECT_EQ(g.owner, x.owner);
            EXPECT_EQ(g.group, x.group);
        }
        if (x.checkLocator) {
            EXPECT_EQ(g.pos, x.pos);
            EXPECT_EQ(g.offset, x.offset);
        }
        ++counts->records;
        const Bytes &src = sources->Get(x.src);
        // Guards the iterators below, which would run past the end of src if the slice did not
        // fit.
        ASSERT_LE(x.srcOff + x.len, src.size()) << x.src;
        const Bytes want(src.begin() + static_cast<std::ptrdiff_t>(x.srcOff),
                         src.begin() + static_cast<std::ptrdiff_t>(x.srcOff + x.len));
        Bytes out;
        // out is bound by reference, so CheckExtraction sees the bytes ExtractRecord wrote,
        // whatever the order in which the arguments are evaluated.
        CheckExtraction("by record", o.s->ExtractRecord(static_cast<uint32_t>(i), &out), out, want, x, counts);
        // Emptied so that bytes from the first extraction cannot stand in for those of the second.
        out.clear();
        CheckExtraction("by locator", o.s->ExtractAt(g.pos, g.offset, &out), out, want, x, counts);
    }

    // The same listing in pages of a few records, each page listed twice from
    // its saved position, and stopped at every pause.
    Opened p(path, a.kind);
    // A fresh stream and session, so nothing remembered from the first listing can help the paged
    // one.
    ASSERT_EQ(p.open, 0);
    p.s->Section();
    ListOptions options;
    // Small archives get pages of 2 so that they are split as well: 20 records make ten pages,
    // while 21 records with pages of 7 make three.
    options.pageSize = a.records.size() > 20 ? 7 : 2;
    options.replayPages = true;
    options.stopAtPause = true;
    const ListResult pr = p.s->List(options);
    EXPECT_EQ(pr.result, r.result);
    EXPECT_EQ(pr.ended, r.ended);
    EXPECT_EQ(pr.conflicts, 0u);
    const auto &paged = p.s->records();
    ASSERT_EQ(paged.size(), got.size()) << "paged listing";
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(SameRecord(paged[i], got[i])) << "paged listing, record " << i << " " << Show(got[i].name);
}

// Each entry becomes one test and must equal the group field of the manifest. Archives of a group
// not named here are not run by the parameterized test.
const char *const Groups[] = {
    "gnu-v7.main",       "gnu-oldgnu.main",   "gnu-gnu.main",     "gnu-ustar.main",     "gnu-posix.main",
    "bsdtar.main",       "bsdtar-ustar.main", "bsdtar-v7.main",   "pax-ustar.main",     "pax-tar.main",
    "gnu-v7.big",        "gnu-oldgnu.big",    "gnu-gnu.big",      "gnu-ustar.big",      "gnu-posix.big",
    "bsdtar.big",        "bsdtar-ustar.big",  "bsdtar-v7.big",    "pax-ustar.big",      "pax-tar.big",
    "gnu-pax.main",      "bsdtar-pax.main",   "python-pax.main",  "gnu-pax.big",        "bsdtar-pax.big",
    "python-pax.big",    "gnu-sparse-0.0.sparse", "gnu-sparse-0.1.sparse", "gnu-sparse-1.0.sparse",
    "gnu-sparse-S.sparse", "bsdtar-sparse.sparse",
    "b9",                "single",            "damaged",
};

class Conformance : public ::testing::TestWithParam<const char *> {};

TEST_P(Conformance, ListsAndExtractsAsTheRulesSay) {
    const Corpus &c = TheCorpus();
    ASSERT_TRUE(c.loaded) << c.error;
    const std::string group = GetParam();
    // "gnu-v7.main" gives "gnu-v7"; a group without a dot, such as "b9", is its own writer, since
    // substr then takes the whole string. The manifest can therefore skip one group or everything
    // by one writer.
    const std::string writer = group.substr(0, group.find('.'));
    for (const std::string &key : {group, writer}) {
        auto it = c.skips.find(key);
        if (it != c.skips.end()) GTEST_SKIP() << it->second;
    }
    Sources sources;
    Counts counts;
    for (const auto &a : c.archives) {
        if (a.group != group) continue;
        // The key "compressed" is no group or writer: it leaves out the .Z archives of every group
        // while the plain ones still run.
        if (a.kind == RorozKindCompress && c.skips.count("compressed")) continue;
        CheckArchive(a, &sources, &counts);
    }
    if (counts.archives == 0 && c.skips.count("compressed")) // a group of .Z files only
        GTEST_SKIP() << c.skips.at("compressed");
    // A group that matches nothing fails, so a misspelt or missing group cannot pass by checking
    // no archive.
    EXPECT_GT(counts.archives, 0u) << "the corpus has no archive of group " << group;
    std::printf("[ counts   ] %s: %zu archives, %zu records, %zu extractions, %llu bytes compared\n", group.c_str(),
                counts.archives, counts.records, counts.extractions, static_cast<unsigned long long>(counts.bytes));
    RecordProperty("archives", static_cast<int>(counts.archives));
    RecordProperty("records", static_cast<int>(counts.records));
    // Recorded as text, because the byte total may not fit the int used for the other two.
    RecordProperty("bytes", std::to_string(counts.bytes));
}

INSTANTIATE_TEST_SUITE_P(Peers, Conformance, ::testing::ValuesIn(Groups), [](const auto &p) {
    std::string n = p.param;
    // GoogleTest allows only letters, digits and underscores in these names, so
    // "gnu-sparse-0.0.sparse" becomes "gnu_sparse_0_0_sparse".
    for (char &ch : n)
        if (ch == '-' || ch == '.') ch = '_';
    return n;
});

// Non-block streams written the classic way (padding at every width change)
// by our own encoder, from the peers' tar archives and single files.
TEST(Conformance, NonBlockStreamsFromOurEncoder) {
#ifndef ROROZ_HAVE_LZW_ENCODER
    GTEST_SKIP() << "the LZW encoder (target roroz_test_support) is not part of this build";
#else
    const Corpus &c = TheCorpus();
    ASSERT_TRUE(c.loaded) << c.error;
    Sources sources;
    Counts counts;
    const std::string dir = c.dir + "/nonblock";
    // Opening an ofstream does not create directories, so this has to come before the first write;
    // with -p a directory left by an earlier run is no error.
    std::system(("mkdir -p '" + dir + "'").c_str());
    for (const auto &a : c.archives) {
        // The rfind(..., 0) == 0 tests match prefixes. The dot in "bsdtar." keeps out
        // "bsdtar-ustar" and the other bsdtar variants.
        const bool tar = a.kind == RorozKindTar && a.group.find(".main") != std::string::npos &&
                         (a.group.rfind("gnu-gnu", 0) == 0 || a.group.rfind("bsdtar.", 0) == 0 ||
                          a.group.rfind("pax-tar", 0) == 0);
        // Takes only the 16-bit streams not marked ".nb.", so a source present at several widths
        // is not encoded again for each.
        const bool single = a.group == "single" && a.id.find(".b16.Z") != std::string::npos &&
                            a.id.find(".nb.") == std::string::npos;
        if (!tar && !single) continue;
        // Copied, not referenced: CheckArchive below calls Get on the same sources, which may
        // clear the cache while data is still needed for the next width.
        const Bytes data = tar ? sources.Get(a.file) : sources.Get(a.records.at(0).src);
        for (int bits : {9, 10, 13, 16}) {
            roroz_test::EncodeOptions opt;
            opt.maxBits = bits;
            opt.blockMode = false;
            opt.padAtWidthChange = true;
            const Bytes z = roroz_test::EncodeZ(data, opt);
            // Type name, results and record contents carry over from the peer's archive, since
            // only the compression around the data changes.
            ExpectedArchive e = a;
            e.kind = RorozKindCompress;
            std::string base = a.file.substr(a.file.rfind('/') + 1);
            if (single) base = base.substr(0, base.size() - 2); // less ".Z"
            // A single file "x.b16.Z" has the base "x.b16"; at 9 bits it is written as
            // "nonblock/x.b16.e9.Z", and its one record must then be named "x.b16.e9".
            e.id = "nonblock." + base + ".b" + std::to_string(bits);
            e.file = "nonblock/" + base + ".e" + std::to_string(bits) + ".Z";
            for (auto &r : e.records) {
                // The expected locators belong to the peer's file and not to this stream.
                // Extraction by locator is still checked, with the values the listing returns.
                r.checkLocator = false;
                if (single) r.name = base + ".e" + std::to_string(bits);
            }
            // The temporary ofstream is destroyed at the end of this statement, which flushes and
            // closes the file before CheckArchive opens it.
            std::ofstream(c.dir + "/" + e.file, std::ios::binary)
                .write(reinterpret_cast<const char *>(z.data()), static_cast<std::streamsize>(z.size()));
            CheckArchive(e, &sources, &counts);
        }
    }
    // The streams are made from the peers' archives: without the peers there is none.
    if (counts.archives == 0) GTEST_SKIP() << "no archive made by a peer tool in the corpus";
    std::printf("[ counts   ] nonblock: %zu archives, %zu records, %zu extractions, %llu bytes compared\n",
                counts.archives, counts.records, counts.extractions, static_cast<unsigned long long>(counts.bytes));
#endif
}

// What the peers write differently from what the module lists, by its rules.
TEST(Conformance, DifferencesFromThePeers) {
    const Corpus &c = TheCorpus();
    ASSERT_TRUE(c.loaded) << c.error;
    // Notes and skips are only printed; the one thing that can fail this test is a corpus that did
    // not load.
    for (const auto &n : c.notes) std::printf("[ note     ] %s\n", n.c_str());
    for (const auto &s : c.skips) std::printf("[ skipped  ] %s: %s\n", s.first.c_str(), s.second.c_str());
}

} // namespace
