// Hooks of the reference host for the tests and fuzz targets, kept out of
// the installed API (roroz/roroz_host.h): a session that records or steers
// what passes through its output routines, and a module linked into the
// running program instead of loaded.
#ifndef ROROZ_HOST_TESTING_H
#define ROROZ_HOST_TESTING_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "roroz/roroz_host.h"

namespace roroz::host {

// The module linked into the running program (the fuzz targets): the same
// routine table, filled through its own VwGetRtns. The exported data
// (overlayId, zInit, version) stay null.
std::unique_ptr<Module> LinkedModule(VwGetRtnsFn getRtns, VwGetInfoFn getInfo, std::string *error,
                                     uint32_t tableVersion = 30);

// Sees every output routine call of a session before the session handles
// it, with the routine's own arguments: a checker of what the module sends.
struct RoutineObserver {
    virtual ~RoutineObserver() = default;
    virtual void BeginText() {}
    virtual void OutChar(uint32_t /*code*/) {}
    virtual void OutTextEnd(uint32_t /*code*/) {}
    virtual void OutFieldData(const void * /*value*/) {}
    virtual void OutBreak(uint32_t /*kind*/, uint32_t /*detail*/) {}
    virtual void ReportError(uint32_t /*code*/) {}
    virtual void SetSectionName(const char * /*name*/) {}
};

struct SessionHooks {
    // When on, every output routine call is appended to `calls` as "name(args)".
    bool trace = false;
    std::vector<std::string> calls;
    // Set: answers every break (kind -> answer) in place of the listing's options.
    std::function<int32_t(uint32_t kind)> breakAnswer;
    RoutineObserver *observer = nullptr;
    // What failedOut holds when an extraction starts: a value the module must
    // overwrite shows that it did.
    uint16_t failedOutBefore = 0;
    // When on, every progress call of an extraction is kept in `progressLog`,
    // which each extraction starts afresh: the log grows with the entry (a
    // call per 8 KiB chunk).
    bool logProgress = false;
    std::vector<ProgressCall> progressLog;
};

// A Session whose hooks are its own members: `s.trace = true`, `s.calls`.
class TestSession : public SessionHooks, public Session {
public:
    explicit TestSession(Module &m) : Session(m) { hooks_ = this; }
};

} // namespace roroz::host

#endif // ROROZ_HOST_TESTING_H
