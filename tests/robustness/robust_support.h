// Shared pieces of the robustness tests: the loaded module, archives made by
// the peers at test time, and one full host run (open, section, listing,
// extraction of every record, close, free) whose every outcome is kept so
// that a run under faults can be held against a clean one.
#ifndef ROROZ_ROBUST_SUPPORT_H
#define ROROZ_ROBUST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "roroz/hostutil.h"
#include "roroz_host.h"
#include "test_module.h"

namespace robust {

using roroz::host::ExtractResult;
using roroz::host::ListResult;
using roroz::host::Module;
using roroz::host::Record;
using roroz::host::Session;
using roroz::host::Stream;
using roroz::host::StreamFaults;
using Bytes = std::vector<uint8_t>;

inline Module &Mod() { return roroz_test::TestModule(); }


inline bool HaveTool(const char *tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline Bytes Slurp(FILE *f) {
    Bytes out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

inline Bytes Shell(const std::string &cmd) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return {};
    Bytes out = Slurp(p);
    pclose(p);
    return out;
}

inline Bytes ReadFile(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    Bytes out = Slurp(f);
    std::fclose(f);
    return out;
}

// Archives the peers make at test time from one small tree: 70 files (so the
// record table grows past 64), a name longer than 100 bytes (a long-name
// entry), files of 0, 1, 8192, 20000 bytes, a directory and a link.
struct Fixtures {
    bool ok = false;
    std::string why;
    Bytes plainTar, tarZ, singleZ;
    Bytes singleContent;
    std::vector<std::pair<std::string, Bytes>> files; // in archive order
};

inline const Fixtures &GetFixtures() {
    static Fixtures fx = [] {
        Fixtures f;
        for (const char *tool : {"tar", "compress"})
            if (!HaveTool(tool)) {
                f.why = std::string("peer tool missing: ") + tool;
                return f;
            }
        char tmpl[] = "/tmp/roroz-robust-XXXXXX";
        if (!mkdtemp(tmpl)) {
            f.why = "no scratch directory";
            return f;
        }
        const std::string dir = tmpl;
        const std::string script =
            "set -e; cd '" + dir + "'; mkdir -p t/sub; cd t;"
            "for i in $(seq -w 1 66); do printf 'file %s\\n' $i > f$i.txt; done;"
            ": > sub/empty; printf x > sub/one;"
            "head -c 8192 /dev/urandom > sub/exact8192; head -c 20000 /dev/urandom > sub/r20000;"
            "mkdir -p sub/" + std::string(200, 'D') + "; printf 'long name\\n' > sub/" + std::string(200, 'D') +
            "/" + std::string(200, 'L') + ".txt;"
            "ln -s f01.txt sub/link; mkdir sub/dir;"
            "cd ..; tar -b 1 --format=gnu --owner=u --group=g --mtime=2002-03-04T05:06:07 -cf plain.tar -C t .;"
            "compress -c -b 16 plain.tar > tar.Z || [ $? -eq 2 ];"
            "head -c 40000 /dev/urandom | od -An -x > notes.txt; compress -c notes.txt > notes.txt.Z || [ $? -eq 2 ];";
        {
            FILE *sh = std::fopen((dir + "/make.sh").c_str(), "w");
            if (!sh) {
                f.why = "no scratch file";
                return f;
            }
            std::fputs(script.c_str(), sh);
            std::fclose(sh);
        }
        if (std::system(("bash '" + dir + "/make.sh'").c_str()) != 0) {
            f.why = "peer tools failed";
            return f;
        }
        f.plainTar = ReadFile(dir + "/plain.tar");
        f.tarZ = ReadFile(dir + "/tar.Z");
        f.singleZ = ReadFile(dir + "/notes.txt.Z");
        f.singleContent = ReadFile(dir + "/notes.txt");
        // The regular files in archive order, as tar lists them.
        const Bytes list = Shell("tar -tf '" + dir + "/plain.tar'");
        std::string names(list.begin(), list.end());
        size_t at = 0;
        while (at < names.size()) {
            size_t nl = names.find('\n', at);
            std::string name = names.substr(at, nl - at);
            at = nl == std::string::npos ? names.size() : nl + 1;
            const std::string path = dir + "/t/" + name;
            if (name.empty() || name.back() == '/' || name.find("link") != std::string::npos) continue;
            f.files.emplace_back(name, ReadFile(path));
        }
        std::system(("rm -rf '" + dir + "'").c_str());
        f.ok = !f.plainTar.empty() && !f.tarZ.empty() && !f.singleZ.empty() && f.files.size() > 64;
        if (!f.ok) f.why = "fixtures incomplete";
        return f;
    }();
    return fx;
}

#define ROBUST_NEED_FIXTURES()                                                                     \
    do {                                                                                           \
        if (!::robust::GetFixtures().ok) GTEST_SKIP() << ::robust::GetFixtures().why;              \
    } while (0)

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
    uint32_t kind = 1807;
    std::string name = "archive.tar";
    StreamFaults faults;
    bool faulty = false;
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
        std::unique_ptr<Stream> stream = roroz::host::MemoryStream(archive, o.name);
        if (o.faulty) stream = roroz::host::FaultyStream(std::move(stream), o.faults);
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
            out.open = s.Open(stream->get(), o.kind);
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
        out.reads = stream->stats.reads;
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
