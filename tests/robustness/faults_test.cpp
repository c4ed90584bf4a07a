// Fault injection through the loaded module: every host allocation failing in
// turn, streams that read short, stop reading, fail to seek or tell or lack
// the 64-bit operations, sinks that store a wrong count, progress callbacks
// that cancel. Each run is held against a clean run of the same archive:
// the failing step answers and reports as a host expects, every other step
// gives exactly the clean result, nothing wrong is handed over as good, and
// no block or lock is left behind.

#include <algorithm>

#include "robust_support.h"

namespace robust {
namespace {

struct Case {
    const char *label;
    uint32_t kind;
    const char *name;
    const Bytes &(*archive)();
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

const Bytes &PlainTar() { return GetFixtures().plainTar; }
const Bytes &TarZ() { return GetFixtures().tarZ; }
const Bytes &SingleZ() { return GetFixtures().singleZ; }

const Case Cases[] = {
    {"PlainTar", RorozKindTar, "fixture.tar", &PlainTar},
    {"TarZ", RorozKindCompress, "fixture.tar.Z", &TarZ},
    {"SingleZ", RorozKindCompress, "notes.txt.Z", &SingleZ},
};

class Faults : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        options.kind = GetParam().kind;
        options.name = GetParam().name;
        HostUtilResetCounters();
        clean = Drive(GetParam().archive(), options);
        CheckClean();
    }
    void TearDown() override { HostUtilFailAllocAt(0); }

    // The clean run lists every regular file and extracts its exact bytes.
    void CheckClean() {
        ASSERT_EQ(clean.open, 0);
        ASSERT_EQ(clean.list.result, 0);
        ASSERT_TRUE(clean.list.ended);
        ASSERT_TRUE(clean.list.errors.empty());
        ASSERT_TRUE(clean.blocksBalanced && clean.locksBalanced);
        ASSERT_EQ(clean.violations, 0u);
        const Fixtures &fx = GetFixtures();
        if (GetParam().archive == &SingleZ) {
            ASSERT_EQ(clean.records.size(), 1u);
            EXPECT_EQ(clean.records[0].name, "notes.txt");
            ASSERT_EQ(clean.bytes[0], fx.singleContent);
        } else {
            ASSERT_EQ(clean.records.size(), fx.files.size());
            for (size_t i = 0; i < fx.files.size(); ++i) {
                EXPECT_EQ(clean.records[i].name, fx.files[i].first);
                ASSERT_EQ(clean.bytes[i], fx.files[i].second) << fx.files[i].first;
            }
        }
        for (const ExtractResult &x : clean.extracts) ASSERT_TRUE(x.result == 0 && x.failed == 0);
    }

    // Records and extractions of a faulty run that must equal the clean run's.
    void ExpectSameAsClean(const Outcome &r, size_t skipExtract = SIZE_MAX) {
        ASSERT_EQ(r.records.size(), clean.records.size());
        for (size_t i = 0; i < r.records.size(); ++i) {
            EXPECT_TRUE(SameRecord(r.records[i], clean.records[i]))
                << "record " << i << " listed as " << Describe(r.records[i]) << ", not " << Describe(clean.records[i]);
            if (i == skipExtract) continue;
            EXPECT_EQ(r.extracts[i].result, 0) << "record " << i;
            EXPECT_EQ(r.extracts[i].failed, 0) << "record " << i;
            EXPECT_TRUE(r.bytes[i] == clean.bytes[i]) << "record " << i;
        }
    }

    // Whatever went wrong, what was listed is what the archive holds and
    // what was handed over as good is the entry's exact bytes.
    // `cutShort`: the stream stops delivering, which a .Z stream cannot tell
    // from its real end (it has no length and no end mark): what it gives is
    // then a prefix of the data, possibly too short to be seen as a tar.
    void ExpectNothingWrongAsGood(const Outcome &r, const std::string &what, bool cutShort = false) {
        const bool prefixOnly = cutShort && GetParam().kind == RorozKindCompress;
        EXPECT_TRUE(r.blocksBalanced) << what;
        EXPECT_TRUE(r.locksBalanced) << what;
        EXPECT_EQ(r.violations, 0u) << what;
        EXPECT_TRUE(r.open == 0 || r.open == RorozResultBadInput) << what << ": open " << r.open;
        if (r.open != 0) return;
        EXPECT_TRUE(r.list.result == 0 || r.list.result == 1) << what;
        if (prefixOnly && r.type != clean.type) return;
        // A listing that answers 0 ended or was stopped; one that answers 1 said why.
        if (r.list.result == 1) {
            EXPECT_TRUE(r.list.ended || Count(r.list.errors, RorozErrorRead) == 1) << what;
        }
        ASSERT_LE(r.records.size(), clean.records.size()) << what;
        for (size_t i = 0; i < r.records.size(); ++i) {
            EXPECT_TRUE(SameRecord(r.records[i], clean.records[i]))
                << what << ": record " << i << " listed as " << Describe(r.records[i]) << ", not "
                << Describe(clean.records[i]);
            const ExtractResult &x = r.extracts[i];
            EXPECT_TRUE(x.result == 0 || x.result == RorozResultBadInput) << what << ": record " << i;
            const Bytes &good = clean.bytes[i];
            if (x.result == 0 && x.failed == 0 && prefixOnly) {
                EXPECT_TRUE(r.bytes[i].size() <= good.size() && std::equal(r.bytes[i].begin(), r.bytes[i].end(), good.begin()))
                    << what << ": record " << i << " is no prefix of the entry";
            } else if (x.result == 0 && x.failed == 0) {
                EXPECT_TRUE(r.bytes[i] == good) << what << ": record " << i << " handed over " << r.bytes[i].size()
                                                      << " wrong bytes as good (" << clean.bytes[i].size() << " right)";
            }
        }
    }

    // The phase in which the n-th allocation call of a run falls.
    size_t PhaseOf(uint32_t n) const {
        size_t phase = 0;
        for (size_t i = 0; i < clean.phaseAllocs.size(); ++i)
            if (clean.phaseAllocs[i] < n) phase = i;
        return phase;
    }

    RunOptions options;
    Outcome clean;
};

// Every allocation and resize the run makes fails once, in turn. The
// instance, the open, the listing (record table growth, long-name growth)
// and the extraction (long-name growth) each fail the documented way, and
// a later call goes on as if nothing had happened.
TEST_P(Faults, EveryAllocationFailsInTurn) {
    const uint32_t total = clean.phaseAllocs.back();
    ASSERT_GT(total, 3u);
    options.relistAfterFailure = true;
    for (uint32_t n = 1; n <= total; ++n) {
        const size_t phase = PhaseOf(n);
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + ", phase " +
                     std::to_string(phase));
        HostUtilResetCounters();
        HostUtilFailAllocAt(n);
        const Outcome r = Drive(GetParam().archive(), options);
        HostUtilFailAllocAt(0);
        EXPECT_TRUE(r.blocksBalanced);
        EXPECT_TRUE(r.locksBalanced);
        EXPECT_EQ(r.violations, 0u);
        if (phase == 0) {
            EXPECT_FALSE(r.allocated);
            continue;
        }
        ASSERT_TRUE(r.allocated);
        if (phase == 1) {
            EXPECT_EQ(r.open, RorozResultNoMemory);
            // Nothing is open: the listing refuses with a report.
            EXPECT_EQ(r.list.result, 1);
            EXPECT_EQ(Count(r.list.errors, RorozErrorRead), 1u);
            EXPECT_TRUE(r.records.empty());
            continue;
        }
        ASSERT_EQ(r.open, 0);
        if (phase == 2) {
            // A listing short of memory says so, and the next call goes on
            // from where it stopped: nothing is lost, nothing listed twice.
            EXPECT_EQ(r.list.result, 1);
            EXPECT_EQ(Count(r.list.errors, RorozErrorRead), 1u) << "a failed allocation in the listing is reported";
            EXPECT_FALSE(r.list.ended);
            EXPECT_EQ(r.relist.result, 0);
            EXPECT_EQ(r.relist.conflicts, 0u);
            ExpectSameAsClean(r);
            continue;
        }
        const size_t record = phase - 3;
        if (record >= r.records.size()) continue; // the close allocates nothing
        const ExtractResult &x = r.extracts[record];
        if (n == clean.phaseAllocs[phase] + 1) {
            // The host's own request block: the module is not called.
            EXPECT_EQ(x.result, RorozResultNoMemory);
        } else {
            // The module's allocation inside an extraction: a failed outcome, never a good one.
            EXPECT_EQ(x.result, 0);
            EXPECT_EQ(x.failed, 1) << "extraction of record " << record << " reported good with "
                                   << r.bytes[record].size() << " of " << clean.bytes[record].size() << " bytes";
        }
        ExpectSameAsClean(r, record);
    }
}

// The k-th stream read delivers half of what was asked, for every k.
TEST_P(Faults, ShortReadAtEveryRead) {
    const Outcome base = Drive(GetParam().archive(), options);
    ASSERT_GT(base.reads, 0u);
    for (uint32_t k = 1; k <= base.reads; ++k) {
        options.faults = StreamFaults{};
        options.faults.shortReadAt = k;
        ExpectNothingWrongAsGood(Drive(GetParam().archive(), options), "short read " + std::to_string(k));
        if (HasFatalFailure() || ::testing::Test::HasFailure()) break;
    }
}

// From the k-th read on, the stream delivers nothing (a file cut short under us).
TEST_P(Faults, ReadsStopAtEveryRead) {
    const Outcome base = Drive(GetParam().archive(), options);
    for (uint32_t k = 1; k <= base.reads; k += (k < 64 ? 1 : 7)) {
        options.faults = StreamFaults{};
        options.faults.failReadsFrom = k;
        ExpectNothingWrongAsGood(Drive(GetParam().archive(), options), "reads stop at " + std::to_string(k), true);
        if (::testing::Test::HasFailure()) break;
    }
}

// Seeks or tells failing from the k-th one on.
TEST_P(Faults, SeekAndTellFailFromEveryCall) {
    for (uint32_t k = 1; k <= 40; ++k) {
        options.faults = StreamFaults{};
        options.faults.failSeeksFrom = k;
        ExpectNothingWrongAsGood(Drive(GetParam().archive(), options), "seeks fail from " + std::to_string(k));
        options.faults = StreamFaults{};
        options.faults.failTellsFrom = k;
        ExpectNothingWrongAsGood(Drive(GetParam().archive(), options), "tells fail from " + std::to_string(k));
        if (::testing::Test::HasFailure()) break;
    }
}

// Without the 64-bit operations, or forbidden to use them, a small archive
// reads exactly as with them.
TEST_P(Faults, No64BitOperations) {
    options.faults.no64 = true;
    const Outcome without = Drive(GetParam().archive(), options);
    EXPECT_EQ(without.open, 0);
    EXPECT_EQ(without.list.result, 0);
    ExpectSameAsClean(without);
    options.faults = StreamFaults{};
    options.faults.info24 = 1;
    const Outcome forbidden = Drive(GetParam().archive(), options);
    EXPECT_EQ(forbidden.list.result, 0);
    ExpectSameAsClean(forbidden);
}

// The sink stores a wrong count at its k-th write, for every record and every
// write of it: that extraction fails, hands over nothing more, and the
// others are untouched.
TEST_P(Faults, SinkStoresWrongCountAtEveryWrite) {
    for (size_t rec = 0; rec < clean.records.size(); ++rec) {
        for (uint32_t k = 1; k <= clean.extracts[rec].writes; ++k) {
            uint32_t writes = 0;
            options.write = [&](size_t i, const uint8_t *, uint32_t n) -> uint32_t {
                if (i != rec) return n;
                return ++writes == k ? n - 1 : n;
            };
            const Outcome r = Drive(GetParam().archive(), options);
            SCOPED_TRACE("record " + std::to_string(rec) + ", write " + std::to_string(k));
            EXPECT_TRUE(r.blocksBalanced && r.locksBalanced);
            ASSERT_EQ(r.extracts.size(), clean.extracts.size());
            EXPECT_EQ(r.extracts[rec].result, 0);
            EXPECT_EQ(r.extracts[rec].failed, 1);
            EXPECT_EQ(r.extracts[rec].writes, k) << "writes went on after the failed one";
            ExpectSameAsClean(r, rec);
            if (::testing::Test::HasFailure()) return;
        }
    }
    options.write = nullptr;
}

// The progress callback cancels at its k-th call, for every record and call.
TEST_P(Faults, ProgressCancelsAtEveryCall) {
    for (size_t rec = 0; rec < clean.records.size(); ++rec) {
        const uint32_t calls = static_cast<uint32_t>(clean.extracts[rec].progressCalls);
        // The last call (100) comes after the copy; cancelling there changes nothing.
        for (uint32_t k = 1; k < calls; ++k) {
            uint32_t seen = 0;
            options.progress = [&](size_t i, uint32_t) -> int32_t { return i == rec && ++seen == k ? 1 : 0; };
            const Outcome r = Drive(GetParam().archive(), options);
            SCOPED_TRACE("record " + std::to_string(rec) + ", progress call " + std::to_string(k));
            EXPECT_TRUE(r.blocksBalanced && r.locksBalanced);
            const ExtractResult &x = r.extracts[rec];
            EXPECT_EQ(x.result, 0);
            EXPECT_EQ(x.failed, 1);
            // Nothing after the cancel but the closing call with 100, which a
            // file without tar makes only once its input has ended.
            const bool closing = GetParam().archive != &SingleZ || k == calls - 1;
            ASSERT_EQ(x.progressCalls, k + (closing ? 1u : 0u));
            if (closing) {
                EXPECT_EQ(x.lastProgress.percent, 100u);
            }
            EXPECT_LE(x.writes, clean.extracts[rec].writes);
            EXPECT_LE(r.bytes[rec].size(), clean.bytes[rec].size());
            ExpectSameAsClean(r, rec);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, Faults, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.label); });

} // namespace
} // namespace robust
