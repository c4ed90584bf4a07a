// Shared pieces of the robustness tests: the loaded module, archives built
// with the test-support tar writer and our own encoder, and one full host run (open, section, listing,
// extraction of every record, close, free) whose every outcome is kept so
// that a run under faults can be held against a clean one.
#ifndef ROROZ_ROBUST_SUPPORT_H
#define ROROZ_ROBUST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_stream.h"
#include "lzw_encoder.h"
#include "peer_tools.h"
#include "random_bytes.h"
#include "roroz/hostutil.h"
#include "tar_writer.h"
#include "roroz/roroz_host.h"
#include "test_module.h"

namespace robust {

using roroz::host::ExtractResult;
using roroz::host::ListResult;
using roroz::host::Module;
using roroz::host::Record;
using roroz::host::Session;
using roroz::host::Stream;
using roroz_test::FakeStream;
using roroz_test::StreamFaults;
using Bytes = std::vector<uint8_t>;

inline Module &Mod() { return roroz_test::TestModule(); }


using roroz_test::ReadFile;

// One small tree as GNU tar (-b 1, gnu format) archives it: 70 files (so the
// record table grows past 64), a name longer than 100 bytes (a long-name
// entry), files of 0, 1, 8192, 20000 bytes, directories and a link; its tar
// in .Z form, and a single .Z of 100 KB of hex text.
struct Fixtures {
    Bytes plainTar, tarZ, singleZ;
    Bytes singleContent;
    std::vector<std::pair<std::string, Bytes>> files; // in archive order
};

inline const Fixtures &GetFixtures() {
    static Fixtures fx = [] {
        using roroz_test::TarHeader;
        Fixtures f;
        roroz_test::TarBuilder tar;
        auto header = [](const std::string &name, size_t size, char type) {
            TarHeader h = TarHeader::File(name.substr(0, 100), size, roroz_test::TarMagic::kOldGnu);
            h.SetType(type);
            if (type == '5') h.SetOctal(roroz_test::tarfield::kMode, roroz_test::tarfield::kNumLen8, 0755);
            return h;
        };
        auto entry = [&](const std::string &name, const Bytes &data, char type = '0') {
            TarHeader h = header(name, type == '0' ? data.size() : 0, type);
            if (type == '2') h.SetText(roroz_test::tarfield::kLinkName, roroz_test::tarfield::kLinkNameLen, "f01.txt");
            h.Finish();
            if (name.size() > 100) tar.AddLongName(name, h, data);
            else tar.Add(h, data);
            if (type == '0') f.files.emplace_back(name, data);
        };
        entry("./", {}, '5');
        for (int i = 1; i <= 66; ++i) {
            char name[16], text[16];
            std::snprintf(name, sizeof name, "./f%02d.txt", i);
            std::snprintf(text, sizeof text, "file %02d\n", i);
            entry(name, Bytes(text, text + std::strlen(text)));
        }
        entry("./sub/", {}, '5');
        entry("./sub/empty", {});
        entry("./sub/one", {'x'});
        entry("./sub/exact8192", roroz_test::RandomBytes(8192, 1));
        entry("./sub/r20000", roroz_test::RandomBytes(20000, 2));
        const std::string longDir = "./sub/" + std::string(200, 'D') + "/";
        entry(longDir, {}, '5');
        const std::string note = "long name\n";
        entry(longDir + std::string(200, 'L') + ".txt", Bytes(note.begin(), note.end()));
        entry("./sub/link", {}, '2');
        entry("./sub/dir/", {}, '5');
        tar.AddZeroBlocks();
        f.plainTar = tar.Bytes();
        f.tarZ = roroz_test::EncodeZ(f.plainTar);
        // What `od -An -x` prints for 40000 random bytes.
        const Bytes random = roroz_test::RandomBytes(40000, 3);
        std::string hex;
        for (size_t i = 0; i < random.size(); i += 2) {
            char word[8];
            std::snprintf(word, sizeof word, " %02x%02x", random[i + 1], random[i]);
            hex += word;
            if (i % 16 == 14) hex += '\n';
        }
        f.singleContent.assign(hex.begin(), hex.end());
        f.singleZ = roroz_test::EncodeZ(f.singleContent);
        return f;
    }();
    return fx;
}

// Everything one host run saw.
struct Outcome {
    bool allocated = false;
    int32_t open = -1;
    std::string type;
    ListResult list;
    std::vector<Record> records;
    std::vector<ExtractResult> extracts; // one per record
    std::vector<Bytes> bytes;            // what each extraction handed over
    // Where the run stood (HostUtilAllocCalls) when each phase began:
    // [0] instance, [1] open, [2] listing, [3 + i] extraction of record i, last: close.
    std::vector<uint32_t> phaseAllocs;
    ListResult relist;             // a second listing after a failed one
    uint64_t reads = 0;            // stream reads the run made
    bool locksBalanced = true;   // no lock left held between calls
    bool blocksBalanced = true;  // every block freed after close and free
    uint32_t violations = 0;     // host memory misuse seen
};

struct RunOptions {
    uint32_t kind = RorozKindTar;
    std::string name = "archive.tar";
    StreamFaults faults; // of the stream the run reads; none by default
    size_t pageSize = 3;
    bool relistAfterFailure = false; // list again, from where it stopped, after a result of 1
    // Called before each phase with the phase's index (as in phaseAllocs).
    std::function<void(size_t)> beforePhase;
    // The sink and the progress callback of each extraction (may be empty).
    std::function<uint32_t(size_t record, const uint8_t *, uint32_t)> write;
    std::function<int32_t(size_t record, uint32_t percent)> progress;
};

inline Outcome Drive(const Bytes &archive, const RunOptions &o) {
    Outcome out;
    const uint32_t blocks0 = HostUtilLiveBlocks();
    const uint32_t locks0 = HostUtilLiveLocks();
    const uint32_t violations0 = HostUtilViolations();
    auto phase = [&](size_t i) {
        out.phaseAllocs.push_back(HostUtilAllocCalls());
        if (o.beforePhase) o.beforePhase(i);
    };
    {
        FakeStream stream(archive, o.name, o.faults);
        phase(0);
        Session s(Mod());
        out.allocated = s.allocated();
        if (out.allocated) {
            // The instance block stays locked from allocation to free, the
            // name buffer from a successful open to close; nothing else.
            uint32_t held = 1;
            auto checkLocks = [&] {
                if (HostUtilLiveLocks() != locks0 + held) out.locksBalanced = false;
            };
            checkLocks();
            phase(1);
            out.open = s.Open(stream.get(), o.kind);
            out.type = s.typeName();
            if (out.open == 0) held = 2;
            checkLocks();
            s.Section();
            phase(2);
            out.list = s.ListAll(o.pageSize);
            checkLocks();
            if (out.list.result != 0 && o.relistAfterFailure) {
                out.relist = s.ListAll(o.pageSize);
                checkLocks();
            }
            out.records = s.records();
            for (size_t i = 0; i < out.records.size(); ++i) {
                phase(3 + i);
                Bytes got;
                ExtractRequest req{};
                req.recordNumber = static_cast<uint32_t>(i);
                out.extracts.push_back(s.Extract(
                    req,
                    [&](const uint8_t *d, uint32_t n) {
                        const uint32_t taken = o.write ? o.write(i, d, n) : n;
                        got.insert(got.end(), d, d + (taken < n ? taken : n));
                        return taken;
                    },
                    [&](uint32_t percent, uint64_t, uint64_t) {
                        return o.progress ? o.progress(i, percent) : 0;
                    }));
                out.bytes.push_back(std::move(got));
                checkLocks();
            }
            phase(3 + out.records.size());
        }
        out.reads = stream.stats.reads;
    }
    out.blocksBalanced = HostUtilLiveBlocks() == blocks0;
    if (HostUtilLiveLocks() != locks0) out.locksBalanced = false;
    out.violations = HostUtilViolations() - violations0;
    return out;
}

inline bool SameRecord(const Record &a, const Record &b) {
    return a.name == b.name && a.size == b.size && a.dosDateTime == b.dosDateTime && a.owner == b.owner &&
           a.group == b.group && a.pos == b.pos && a.offset == b.offset;
}

inline std::string Describe(const Record &r) {
    return "'" + r.name + "' size " + std::to_string(r.size) + " date " + std::to_string(r.dosDateTime) + " owner '" +
           r.owner + "' group '" + r.group + "' at (" + std::to_string(r.pos) + ", " + std::to_string(r.offset) + ")";
}

inline uint32_t Count(const std::vector<uint32_t> &v, uint32_t code) {
    uint32_t n = 0;
    for (uint32_t x : v) n += x == code;
    return n;
}

} // namespace robust

#endif // ROROZ_ROBUST_SUPPORT_H
