// Many instances at once: 16 threads, each with its own instance over its
// own archive, list (each with its own page size) and extract every record
// at the same time. Run under ThreadSanitizer (the TSan build) it must be
// silent; in every build each thread's results must equal those of the same
// work done alone.

#include <atomic>
#include <thread>

#include "robust_support.h"

namespace robust {
namespace {

struct Work {
    Bytes archive;
    uint32_t kind;
    std::string name;
    size_t pageSize;
};

// A digest of everything a host learns from one archive.
struct Seen {
    int32_t open = -1, list = -1;
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::vector<uint32_t> pos;
    std::vector<Bytes> bytes;
    std::vector<uint16_t> failed;
    bool operator==(const Seen &o) const {
        return open == o.open && list == o.list && names == o.names && sizes == o.sizes && pos == o.pos &&
               bytes == o.bytes && failed == o.failed;
    }
};

Seen DoWork(const Work &w) {
    Seen seen;
    std::unique_ptr<Stream> stream = roroz::host::MemoryStream(w.archive, w.name);
    Session s(Mod());
    seen.open = s.Open(stream->get(), w.kind);
    if (seen.open != 0) return seen;
    s.Section();
    seen.list = s.ListAll(w.pageSize).result;
    for (const Record &r : s.records()) {
        seen.names.push_back(r.name);
        seen.sizes.push_back(r.size);
        seen.pos.push_back(r.pos);
    }
    for (uint32_t i = 0; i < s.records().size(); ++i) {
        Bytes out;
        const ExtractResult x = s.ExtractRecord(i, &out);
        seen.bytes.push_back(std::move(out));
        seen.failed.push_back(x.failed);
    }
    return seen;
}

std::vector<Work> MakeWork() {
    const Fixtures &fx = GetFixtures();
    std::vector<Work> base = {
        {fx.plainTar, RorozKindTar, "a.tar", 0},
        {fx.tarZ, RorozKindCompress, "a.tar.Z", 0},
        {fx.singleZ, RorozKindCompress, "notes.txt.Z", 0},
    };
    // Not 9: compress -b 9 writes streams that compress -d itself calls corrupt.
    for (int bits : {10, 11, 12, 13, 14, 15}) {
        roroz_test::EncodeOptions o;
        o.maxBits = bits;
        base.push_back({roroz_test::EncodeZ(fx.plainTar, o), RorozKindCompress, "b" + std::to_string(bits) + ".tar.Z", 0});
    }
    std::vector<Work> work;
    for (size_t t = 0; t < 16; ++t) {
        Work w = base[t % base.size()];
        w.pageSize = t + 1; // every thread pages differently
        work.push_back(std::move(w));
    }
    return work;
}

TEST(ManyInstances, SixteenThreadsGiveTheSingleThreadedResults) {
    const std::vector<Work> work = MakeWork();
    std::vector<Seen> alone;
    for (const Work &w : work) {
        alone.push_back(DoWork(w));
        ASSERT_EQ(alone.back().open, 0) << w.name;
        ASSERT_EQ(alone.back().list, 0) << w.name;
        ASSERT_FALSE(alone.back().names.empty()) << w.name;
    }
    const uint32_t blocks = HostUtilLiveBlocks();
    const uint32_t violations = HostUtilViolations();

    constexpr int Rounds = 3;
    std::vector<int> mismatches(work.size(), 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < work.size(); ++t) {
        threads.emplace_back([&, t] {
            // Start together, so that the instances really overlap.
            ++ready;
            while (ready.load() < static_cast<int>(work.size())) std::this_thread::yield();
            for (int round = 0; round < Rounds; ++round)
                if (!(DoWork(work[t]) == alone[t])) ++mismatches[t];
        });
    }
    for (std::thread &t : threads) t.join();
    for (size_t t = 0; t < work.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t << ": " << work[t].name;
    EXPECT_EQ(HostUtilLiveBlocks(), blocks);
    EXPECT_EQ(HostUtilViolations(), violations);
}

} // namespace
} // namespace robust
