// A small host for the fuzz targets: an in-memory HostStream, recording
// output routines and an extraction sink, driving the module's entry points
// directly (the targets link the module's object files).
//
// Every check that fails calls Fail(), which aborts, so that libFuzzer keeps
// the input as a crash.
#ifndef ROROZ_FUZZ_HOST_H
#define ROROZ_FUZZ_HOST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/entry_points.h"
#include "roroz/host_abi.h"
#include "roroz/hostutil.h"

namespace fuzzhost {

[[noreturn]] inline void Fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) ::fuzzhost::Fail(#cond);                                                      \
    } while (0)

// The stream: bytes in memory, a current position, optional faults.
struct MemStream {
    HostStream ops; // first: the module sees &ops
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    uint32_t maxRead = 0;  // 0: no limit; else deliver at most this many bytes per read
    bool no64 = false;     // seek64/tell64 null
    bool wideName = false; // info 14 answers 4 and info 3 gives 16-bit units
    std::string name = "fuzz.tar";
    uint64_t reads = 0;

    MemStream(const uint8_t *d, size_t n) : ops{}, data(d), size(n) { Reset(); }
    void Reset() {
        ops = HostStream{};
        ops.read = &Read;
        ops.seek = &Seek;
        ops.tell = &Tell;
        ops.info = &Info;
        if (!no64) {
            ops.seek64 = &Seek64;
            ops.tell64 = &Tell64;
        }
    }
    static MemStream *Self(HostStream *s) { return reinterpret_cast<MemStream *>(s); }
    static int32_t Read(HostStream *s, void *buf, uint32_t count, uint32_t *out) {
        MemStream *m = Self(s);
        ++m->reads;
        uint64_t n = count;
        if (m->maxRead != 0 && n > m->maxRead) n = m->maxRead;
        const uint64_t left = m->pos < m->size ? m->size - m->pos : 0;
        if (n > left) n = left;
        if (n) std::memcpy(buf, m->data + m->pos, n);
        m->pos += n;
        if (out) *out = static_cast<uint32_t>(n);
        return 0;
    }
    static int32_t Move(MemStream *m, uint16_t origin, int64_t d) {
        int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(m->pos) : -1;
        if (base < 0) return -1;
        // Any distance may arrive (a foreign SaveData names any position).
        if (d < 0 && static_cast<uint64_t>(base) < 0 - static_cast<uint64_t>(d)) return -1;
        if (d > 0 && static_cast<uint64_t>(d) > (uint64_t{1} << 62)) return -1;
        m->pos = static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        return 0;
    }
    static int32_t Seek(HostStream *s, uint16_t origin, uint32_t d) { return Move(Self(s), origin, d); }
    static int32_t Seek64(HostStream *s, uint16_t origin, int64_t d) { return Move(Self(s), origin, d); }
    static int32_t Tell(HostStream *s, uint32_t *out) {
        MemStream *m = Self(s);
        if (m->pos > 0xFFFFFFFFu) return -1;
        *out = static_cast<uint32_t>(m->pos);
        return 0;
    }
    static int32_t Tell64(HostStream *s, int64_t *out) {
        *out = static_cast<int64_t>(Self(s)->pos);
        return 0;
    }
    static int32_t Info(HostStream *s, uint32_t item, void *out) {
        MemStream *m = Self(s);
        switch (item) {
        case StreamInfo64Bit: return m->no64 ? 1 : 0;
        case StreamInfoName: {
            // The module's field is 512 bytes: a name must fit it with its terminator.
            char *dst = static_cast<char *>(out);
            const size_t n = m->name.size() < 200 ? m->name.size() : 200;
            if (m->wideName) {
                for (size_t i = 0; i < n; ++i) {
                    dst[2 * i] = m->name[i];
                    dst[2 * i + 1] = 0;
                }
                dst[2 * n] = dst[2 * n + 1] = 0;
            } else {
                std::memcpy(dst, m->name.data(), n);
                dst[n] = 0;
            }
            return 0;
        }
        case StreamInfoNameKind:
            if (m->wideName) *static_cast<uint32_t *>(out) = StreamNameWide;
            return 0;
        default: return -1;
        }
    }
};

struct Record {
    std::vector<uint32_t> name;
    uint64_t size = 0;
    uint32_t dos = 0;
    bool hasLocator = false;
    uint32_t pos = 0, offset = 0;
    uint32_t fields = 0; // texts and values received so far
};

// The output routines: they record, and check what no host may ever see.
struct Recorder {
    void *proc = nullptr;
    bool tar = true; // six fields a record (name, size, date, owner, group, locator), else two
    bool inText = false;
    Record current;
    std::vector<Record> records; // by record number
    uint32_t nextNumber = 0;
    std::vector<uint32_t> errors;
    std::vector<uint32_t> breaks;
    uint32_t stopEvery = 0; // answer 1 at every stopEvery-th kind 5 break of a call
    bool stopAtPause = false;
    uint32_t inCall = 0;
    uint32_t relisted = 0;
    bool trusted = true; // false once the host restored a SaveData of its own making

    static Recorder *R(uintptr_t u1) { return reinterpret_cast<Recorder *>(u1); }
    uint32_t LocatorField() const { return tar ? 5 : 1; }

    static int32_t BeginText(uintptr_t u1, uintptr_t) {
        Recorder *r = R(u1);
        FUZZ_CHECK(!r->inText);
        const uint32_t f = r->current.fields;
        // Texts: the name, and for tar the owner and the group.
        FUZZ_CHECK(f == 0 || (r->tar && (f == 3 || f == 4)));
        r->inText = true;
        return 0;
    }
    static int32_t OutChar(uint32_t code, uintptr_t u1, uintptr_t) {
        Recorder *r = R(u1);
        FUZZ_CHECK(r->inText);
        if (r->current.fields == 0 && r->current.name.size() < 4096) r->current.name.push_back(code);
        return 0;
    }
    static int32_t OutTextEnd(uint32_t code, uintptr_t u1, uintptr_t) {
        Recorder *r = R(u1);
        FUZZ_CHECK(code == 13 && r->inText);
        r->inText = false;
        ++r->current.fields;
        return 0;
    }
    static int32_t OutFieldData(const void *value, uintptr_t u1, uintptr_t) {
        Recorder *r = R(u1);
        FUZZ_CHECK(value != nullptr && !r->inText);
        Record &c = r->current;
        if (r->tar && c.fields == 1) {
            std::memcpy(&c.size, value, 8);
        } else if (r->tar && c.fields == 2) {
            std::memcpy(&c.dos, value, 4);
        } else {
            FUZZ_CHECK(c.fields == r->LocatorField());
            RecordLocator loc;
            std::memcpy(&loc, value, sizeof loc);
            FUZZ_CHECK(loc.length == 16);
            c.hasLocator = true;
            c.pos = loc.pos;
            c.offset = loc.offset;
        }
        ++c.fields;
        return 0;
    }
    static int32_t OutBreak(uint32_t kind, uint32_t zero, uintptr_t u1, uintptr_t) {
        Recorder *r = R(u1);
        FUZZ_CHECK(zero == 0 && !r->inText);
        FUZZ_CHECK(kind == BreakRecord || kind == BreakPause || kind == BreakEndOfData);
        r->breaks.push_back(kind);
        if (kind != BreakRecord) {
            FUZZ_CHECK(r->current.fields == 0);
            return kind == BreakPause && r->stopAtPause ? 1 : 0;
        }
        Record rec = r->current;
        r->current = Record{};
        // Every field came, the locator only when the record is new to the table.
        FUZZ_CHECK(rec.fields == r->LocatorField() + (rec.hasLocator ? 1 : 0));
        const uint32_t n = r->nextNumber++;
        if (!r->trusted) {
            // After a foreign SaveData only the shape of the calls is checked.
        } else if (n < r->records.size()) {
            ++r->relisted;
            // A record listed again is the same record.
            const Record &old = r->records[n];
            FUZZ_CHECK(old.name == rec.name && old.size == rec.size && old.dos == rec.dos);
            if (rec.hasLocator && old.hasLocator)
                FUZZ_CHECK(old.pos == rec.pos && old.offset == rec.offset);
        } else {
            while (r->records.size() < n) r->records.push_back(Record{}); // after a foreign SaveData
            r->records.push_back(rec);
        }
        ++r->inCall;
        return r->stopEvery != 0 && r->inCall % r->stopEvery == 0 ? 1 : 0;
    }
    static int32_t ReportError(uint32_t code, uintptr_t u1, uintptr_t) {
        Recorder *r = R(u1);
        FUZZ_CHECK(code == 9 || code == 270 || code == 461);
        r->errors.push_back(code);
        return 0;
    }
    static int32_t Quiet(uintptr_t, uintptr_t) { return 0; }
    static int32_t Quiet1(uint32_t, uintptr_t, uintptr_t) { return 0; }
    static int32_t Quiet3(uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t) { return 0; }
    static int32_t Quiet4(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t) { return 0; }
    static int32_t SectionName(const char *name, uintptr_t, uintptr_t) {
        FUZZ_CHECK(name != nullptr && std::strcmp(name, "Archive Section") == 0);
        return 0;
    }

    void Register(void *p) {
        proc = p;
        VwSetUser(reinterpret_cast<uintptr_t>(this), 0, p);
        uintptr_t dummy = 0;
        VwLocalUp(0, &dummy, p);
        using Fn = void (*)(void);
        VwSetSoRtn(RtnOutChar, reinterpret_cast<Fn>(&OutChar), p);
        VwSetSoRtn(RtnOutTextEnd, reinterpret_cast<Fn>(&OutTextEnd), p);
        VwSetSoRtn(RtnOutBreak, reinterpret_cast<Fn>(&OutBreak), p);
        VwSetSoRtn(RtnOutFieldData, reinterpret_cast<Fn>(&OutFieldData), p);
        VwSetSoRtn(RtnBeginText, reinterpret_cast<Fn>(&BeginText), p);
        VwSetSoRtn(RtnReportError, reinterpret_cast<Fn>(&ReportError), p);
        VwSetSoRtn(RtnBeginFields, reinterpret_cast<Fn>(&Quiet), p);
        VwSetSoRtn(RtnEndFields, reinterpret_cast<Fn>(&Quiet), p);
        VwSetSoRtn(RtnSetCharSet, reinterpret_cast<Fn>(&Quiet1), p);
        VwSetSoRtn(RtnSetSectionType, reinterpret_cast<Fn>(&Quiet3), p);
        VwSetSoRtn(RtnSetSectionName, reinterpret_cast<Fn>(&SectionName), p);
        VwSetSoRtn(RtnSetSectionAttr, reinterpret_cast<Fn>(&Quiet4), p);
        VwSetSoRtn(RtnDefineField, reinterpret_cast<Fn>(&Quiet3), p);
        VwSetSoRtn(RtnSetFieldFormat, reinterpret_cast<Fn>(&Quiet3), p);
    }
};

// An extraction into memory.
struct Extracted {
    int32_t result = -1;
    uint16_t failed = 0xEEEE;
    std::vector<uint8_t> bytes;
    uint32_t progressCalls = 0;
    uint32_t lastPercent = 0;
    std::vector<uint32_t> errors;
};

struct SinkFrame {
    ExtractSink ops;
    Extracted *out;
    uint32_t shortAt; // the write at which the sink stores a wrong count (0: never)
    uint32_t writes;
    uint32_t cancelAt; // the progress call that cancels (0: never)
};

inline int32_t SinkWrite(ExtractSink *s, const void *data, uint32_t count, uint32_t *taken) {
    SinkFrame *f = reinterpret_cast<SinkFrame *>(s);
    FUZZ_CHECK(data != nullptr && count >= 1 && count <= 8192);
    ++f->writes;
    if (f->shortAt != 0 && f->writes == f->shortAt) {
        *taken = count - 1;
        return 0;
    }
    // Bytes from the work buffer must be readable in full (ASan checks the copy).
    if (f->out->bytes.size() < (64u << 20))
        f->out->bytes.insert(f->out->bytes.end(), static_cast<const uint8_t *>(data),
                             static_cast<const uint8_t *>(data) + count);
    *taken = count;
    return 0;
}

inline int32_t OnProgress(uintptr_t user, uint32_t percent, uint64_t done, uint64_t total) {
    SinkFrame *f = reinterpret_cast<SinkFrame *>(user);
    FUZZ_CHECK(percent <= 100);
    if (total != 0 && percent != 100) FUZZ_CHECK(done <= total);
    ++f->out->progressCalls;
    f->out->lastPercent = percent;
    // A host that has seen enough cancels: the holes of a sparse file cost
    // no input, so a few bytes can name an entry of any size.
    if (done >= (64u << 20)) return 1;
    return f->cancelAt != 0 && f->out->progressCalls == f->cancelAt ? 1 : 0;
}

inline Extracted Extract(Recorder &rec, HostStream *stream, const ExtractRequest &req,
                         uint32_t shortAt = 0, uint32_t cancelAt = 0) {
    Extracted x;
    SinkFrame f{{}, &x, shortAt, 0, cancelAt};
    f.ops.write = &SinkWrite;
    HostHandle h = SYSNativeAlloc(sizeof(ExtractRequest));
    if (h == 0) Fail("request block");
    ExtractRequest *block = static_cast<ExtractRequest *>(SYSNativeLock(h));
    *block = req;
    block->sink = &f.ops;
    SYSNativeUnlock(h);
    const size_t errorsBefore = rec.errors.size();
    x.result = VwDoSpecial(stream, h, &OnProgress, reinterpret_cast<uintptr_t>(&f), &x.failed, 0,
                           rec.proc);
    x.errors.assign(rec.errors.begin() + static_cast<long>(errorsBefore), rec.errors.end());
    SYSNativeFree(h);
    FUZZ_CHECK(x.result == 0 || x.result == 9);
    FUZZ_CHECK(x.failed == 0 || x.failed == 1);
    if (x.result == 9) {
        // Refused: reported, and nothing was handed over.
        FUZZ_CHECK(x.failed == 0 && x.bytes.empty() && x.progressCalls == 0);
        FUZZ_CHECK(x.errors.size() == 1 && x.errors[0] == 9);
    } else {
        FUZZ_CHECK(x.errors.empty());
    }
    return x;
}

inline Extracted ExtractRecordNumber(Recorder &rec, HostStream *s, uint32_t n) {
    ExtractRequest req{};
    req.recordNumber = n;
    return Extract(rec, s, req);
}

inline Extracted ExtractAt(Recorder &rec, HostStream *s, uint32_t pos, uint32_t offset) {
    ExtractRequest req{};
    req.flags = ExtractByPosition;
    req.pos = pos;
    req.offset = offset;
    req.recordNumber = 0xFFFFFFFFu; // must be ignored
    return Extract(rec, s, req);
}

// Live blocks, locks and misuse before a run; the run must leave them so.
struct HostBalance {
    uint32_t blocks, locks, violations;
    HostBalance()
        : blocks(HostUtilLiveBlocks()), locks(HostUtilLiveLocks()), violations(HostUtilViolations()) {}
    // `held` locks are the ones an instance keeps on purpose between calls.
    void CheckLocks(uint32_t held) const {
        FUZZ_CHECK(HostUtilLiveLocks() == locks + held);
        FUZZ_CHECK(HostUtilViolations() == violations);
    }
    void CheckAll() const {
        FUZZ_CHECK(HostUtilLiveBlocks() == blocks);
        CheckLocks(0);
    }
};

} // namespace fuzzhost

// Every target (one source file each) starts the same way: every first lock
// moves the block, so a pointer kept across an unlock is caught.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    HostUtilSetMoveOnLock(1);
    return 0;
}

#endif // ROROZ_FUZZ_HOST_H
