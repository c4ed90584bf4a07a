// Loading the module, and the session that drives one instance: output
// routines that assemble records, paging through the listing, extraction.

#include "roroz/roroz_host.h"
#include "roroz_host_testing.h"

#include <cstring>
#include <string_view>

#include <dlfcn.h>
#include <unistd.h>

#ifndef ROROZ_INSTALL_LIBDIR
// The value has to be a string literal, since ModuleCandidates joins it with its neighbours at
// compile time. With this default the second candidate reads dir/../lib/roroz/roroz_edo.so.
#define ROROZ_INSTALL_LIBDIR "lib"
#endif

namespace roroz::host {

// ---------------------------------------------------------------- module

Module::~Module() {
    // dl is null for a module made by LinkedModule, so nothing is closed then. After dlclose every
    // routine pointer taken from the library dangles, and ~Session still calls streamClose and
    // freeProc through them, so a Module must outlive its sessions.
    if (dl) dlclose(dl);
}

namespace {

// readlink writes no terminating NUL, so the string is built from the returned length. A binary at
// /opt/x/bin/tool gives /opt/x/bin; one directly under the root gives an empty string, which still
// works as a prefix because the callers append a path starting with a slash.
std::string ExecutableDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// An explicit path or the environment value is the sole candidate; only without both are the
// places around the executable tried, in this order. dlopen searches the library path for a name
// without a slash, so a bare explicit name gets "./" to mean the current directory.
std::vector<std::string> ModuleCandidates(const std::string &path) {
    if (!path.empty()) return {path.find('/') == std::string::npos ? "./" + path : path};
    if (const char *env = getenv("ROROZ_MODULE"); env && *env) return {env};
    const std::string dir = ExecutableDir();
    return {dir + "/../lib/roroz_edo.so", dir + "/../" ROROZ_INSTALL_LIBDIR "/roroz/roroz_edo.so",
            dir + "/roroz_edo.so"};
}

// The table holds untyped pointers, and nothing checks that T fits the slot: a wrong pairing
// compiles and fails only when called. An empty slot stays null through the cast.
template <typename T> T Slot(const Module &m, int slot) {
    return reinterpret_cast<T>(m.routines[slot]);
}

// The typed views of the routine table, from the module's VwGetRtns; false
// when the table lacks what every host needs.
bool FillTable(Module *m, uint32_t tableVersion);

} // namespace

std::unique_ptr<Module> LoadModule(const std::string &path, std::string *error,
                                   uint32_t tableVersion) {
    auto fail = [error](std::string message) -> std::unique_ptr<Module> {
        if (error) *error = std::move(message);
        return nullptr;
    };
    const std::vector<std::string> candidates = ModuleCandidates(path);
    auto m = std::make_unique<Module>();
    std::string tried;
    for (const std::string &c : candidates) {
        // Missing files are skipped only when there is a choice. A sole candidate goes straight to
        // dlopen, so that its own message reaches the caller. The first file that exists decides:
        // if it does not load, the later candidates are not tried.
        if (access(c.c_str(), F_OK) != 0 && candidates.size() > 1) {
            tried += (tried.empty() ? "" : ", ") + c;
            continue;
        }
        // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of in
        // the middle of a later call. RTLD_LOCAL keeps the module's symbols from being bound by
        // libraries loaded afterwards.
        m->dl = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m->dl) return fail(std::string("cannot load the module: ") + dlerror());
        m->path = c;
        break;
    }
    if (!m->dl) return fail("roroz_edo.so not found (looked for " + tried + ")");

    m->getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(m->dl, "VwGetRtns"));
    m->getInfo = reinterpret_cast<VwGetInfoFn>(dlsym(m->dl, "VwGetInfo"));
    m->overlayId = static_cast<const uint8_t *>(dlsym(m->dl, "VwZOverlayId"));
    m->zInit = static_cast<const uint8_t *>(dlsym(m->dl, "ZInit"));
    m->version = static_cast<const char *const *>(dlsym(m->dl, "version"));
    // Returning from here on destroys m, whose destructor closes the library again, so a failed
    // load leaves nothing open.
    if (!m->getRtns || !m->getInfo || !m->overlayId || !m->zInit || !m->version)
        return fail(m->path + ": not a roroz filter module (an entry point is missing)");
    if (!FillTable(m.get(), tableVersion))
        return fail(m->path + ": the module filled no entry-point table");
    return m;
}

// No library handle is involved, so dl stays unset and the destructor closes nothing. overlayId,
// zInit and version are not filled in either; DescribeModule and ModuleVersionMarker test for that
// and leave the matching facts empty.
std::unique_ptr<Module> LinkedModule(VwGetRtnsFn getRtns, VwGetInfoFn getInfo, std::string *error,
                                     uint32_t tableVersion) {
    auto m = std::make_unique<Module>();
    m->path = "(linked in)";
    m->getRtns = getRtns;
    m->getInfo = getInfo;
    if (!getRtns || !FillTable(m.get(), tableVersion)) {
        if (error) *error = "the linked module filled no entry-point table";
        return nullptr;
    }
    return m;
}

namespace {

// The module writes its pointers into m->routines, and the typed members are copies taken once, so
// a later change to the array would not reach them. Only the four slots in the return value are
// required. streamSection, streamClose, freeProc and doSpecial may be null and are tested where
// they are used.
bool FillTable(Module *m, uint32_t tableVersion) {
    m->getRtns(m->routines, tableVersion);
    m->streamOpen = Slot<VwStreamOpenFn>(*m, SlotStreamOpen);
    m->streamSection = Slot<VwStreamSectionFn>(*m, SlotStreamSection);
    m->streamRead = Slot<VwStreamReadFn>(*m, SlotStreamRead);
    m->getData = Slot<VwGetDataFn>(*m, SlotGetData);
    m->setData = Slot<VwSetDataFn>(*m, SlotSetData);
    m->localUp = Slot<VwLocalUpFn>(*m, SlotLocalUp);
    m->allocProc = Slot<VwAllocProcFn>(*m, SlotAllocProc);
    m->freeProc = Slot<VwFreeProcFn>(*m, SlotFreeProc);
    m->setUser = Slot<VwSetUserFn>(*m, SlotSetUser);
    m->setSoRtn = Slot<VwSetSoRtnFn>(*m, SlotSetSoRtn);
    m->streamClose = Slot<VwStreamCloseFn>(*m, SlotStreamClose);
    m->doSpecial = Slot<VwDoSpecialFn>(*m, SlotDoSpecial);
    return m->streamOpen && m->streamRead && m->allocProc && m->setSoRtn;
}

} // namespace

std::string ModuleVersionMarker(const Module &m) {
    if (!m.version || !*m.version) return {};
    return std::string(*m.version + 1); // the marker starts behind a NUL
}

ModuleFacts DescribeModule(const Module &m) {
    ModuleFacts f;
    for (size_t i = 0; i < OverlayRecordCount && m.overlayId; ++i) {
        OverlayRecord r;
        // The record is copied out because a byte pointer promises no alignment for OverlayRecord.
        // strnlen below bounds the type name, which may fill its array without a terminating NUL.
        std::memcpy(&r, m.overlayId + i * sizeof r, sizeof r);
        KindRecord k;
        k.fileKind = r.fileKind;
        k.kindClass = r.kindClass;
        k.typeName.assign(r.typeName, strnlen(r.typeName, sizeof r.typeName));
        f.kinds.push_back(k);
    }
    if (m.getInfo) {
        uint16_t word = 0;
        if (m.getInfo(&word, InfoSaveDataSize)) f.saveDataSize = word;
        if (m.getInfo(&word, InfoDataAreaSize)) f.dataAreaSize = word;
        if (m.getInfo(&word, InfoZInitSize)) f.zInitSize = word;
        uint16_t count = 0;
        uint16_t ids[OverlayRecordCount] = {};
        // The ids are asked for only when the announced count equals the size of the array, since
        // that call takes no length. With another count infoKinds stays empty.
        if (m.getInfo(&count, InfoKindCount) && count == OverlayRecordCount && m.getInfo(ids, InfoKindIds))
            f.infoKinds.assign(ids, ids + OverlayRecordCount);
        char text[16] = {};
        if (m.getInfo(text, InfoBuildDate)) f.buildDate.assign(text, strnlen(text, 12));
        // Cleared before reuse: the date's last characters would otherwise follow a shorter time
        // text that came without its own NUL.
        std::memset(text, 0, sizeof text);
        if (m.getInfo(text, InfoBuildTime)) f.buildTime.assign(text, strnlen(text, 9));
    }
    f.marker = ModuleVersionMarker(m);
    return f;
}

// ---------------------------------------------------------------- session

namespace {

constexpr uintptr_t SessionTag = 0x526F726F; // user2: tells our calls from stray ones

const std::vector<Field> &DefaultFields(bool tar) {
    // The declaration a tar section and a single compressed file make, for a
    // host that lists without asking for the section first.
    static const std::vector<Field> tarFields = {
        {WidthName, LabelName, FieldStyle, 0, FormatWord2Name, TypeText},
        {WidthSize, LabelSize, FieldStyle, 0, FormatWord2Size, TypeSize},
        {WidthDate, LabelDate, FieldStyle, FormatWord1Detail, FormatWord2Date, TypeDate},
        {WidthOwner, LabelOwnerName, FieldStyle, FormatWord1Detail, 0, TypeText},
        {WidthOwner, LabelGroupName, FieldStyle, FormatWord1Detail, 0, TypeText},
        {0, 0, FieldStyle, 0, 0, TypeLocator}};
    // Built from the two ends of the tar list, which therefore has to keep the name first and the
    // locator last. Index 1 is the locator here, but the size in a tar listing.
    static const std::vector<Field> singleFields = {tarFields.front(), tarFields.back()};
    return tar ? tarFields : singleFields;
}

// The number is left out because the two records were matched by it. The position is left out
// because either record may lack a locator; FinishRecord compares it separately.
bool SameContent(const Record &a, const Record &b) {
    return a.name == b.name && a.size == b.size && a.dosDateTime == b.dosDateTime &&
           a.owner == b.owner && a.group == b.group && a.hasSize == b.hasSize &&
           a.hasDate == b.hasDate;
}

} // namespace

// The output routines: each finds its session through user1.
struct Callbacks {
    // The constructor hands the session's own address to the module through setUser, and each
    // routine casts it back here. A Session must therefore stay at one address for as long as its
    // proc lives.
    static Session *S(uintptr_t u1) { return reinterpret_cast<Session *>(u1); }
    static RoutineObserver *Observer(const Session *s) {
        return s->hooks_ ? s->hooks_->observer : nullptr;
    }
    static bool Tracing(const Session *s) { return s->hooks_ && s->hooks_->trace; }

    // Every routine call passes here; the text is made only when tracing.
    static void Trace(Session *s, const char *name, std::initializer_list<uint64_t> args) {
        if (Tracing(s)) TraceCall(s, name, args);
    }
    // Dereferences hooks_ without a test, so it is to be reached through Trace, which has checked
    // it. A call with the arguments 3 and 0 becomes a line such as "OutBreak(3,0)".
    static void TraceCall(Session *s, const char *name, std::initializer_list<uint64_t> args) {
        std::string line = name;
        line += '(';
        bool first = true;
        for (uint64_t a : args) {
            if (!first) line += ',';
            line += std::to_string(a);
            first = false;
        }
        line += ')';
        s->hooks_->calls.push_back(std::move(line));
    }

    static int32_t OutChar(uint32_t code, uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        Trace(s, "OutChar", {code});
        if (RoutineObserver *o = Observer(s)) o->OutChar(code);
        // Codes are only collected here. SetCharSet may still change the set within the field, and
        // a surrogate pair arrives as two codes, so the conversion has to wait for FinishText.
        s->text_.push_back(static_cast<char16_t>(code & 0xFFFF));
        return 0;
    }
    static int32_t OutTextEnd(uint32_t code, uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        Trace(s, "OutTextEnd", {code});
        if (RoutineObserver *o = Observer(s)) o->OutTextEnd(code);
        s->FinishText();
        return 0;
    }
    static int32_t OutBreak(uint32_t kind, uint32_t detail, uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        Trace(s, "OutBreak", {kind, detail});
        if (RoutineObserver *o = Observer(s)) o->OutBreak(kind, detail);
        // The record is finished before the break is answered, because AnswerBreak relies on the
        // pageCount_ and recordStops_ that FinishRecord updates. In the other order a page would
        // run one record too long.
        if (kind == BreakRecord) s->FinishRecord();
        if (kind == BreakEndOfData && s->list_) s->list_->ended = true;
        return s->AnswerBreak(kind);
    }
    static int32_t OutFieldData(const void *value, uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        if (RoutineObserver *o = Observer(s)) o->OutFieldData(value);
        const Field *f = s->CurrentField();
        // The index moves on even when the value is null or the field unknown; otherwise every
        // later value of the record would be taken for the column before it. FinishText advances
        // the same index, so text and data fields share one count.
        ++s->fieldIndex_;
        if (!f || !value) {
            Trace(s, "OutFieldData", {});
            return 0;
        }
        Record &r = s->current_;
        // The declared type alone decides how many bytes are read behind value, so the field list
        // must match the order in which the module sends its fields. memcpy avoids any demand on
        // the pointer's alignment.
        switch (f->typeCode) {
        case TypeSize:
            std::memcpy(&r.size, value, sizeof r.size);
            r.hasSize = true;
            Trace(s, "OutFieldData", {r.size});
            break;
        case TypeDate:
            std::memcpy(&r.dosDateTime, value, sizeof r.dosDateTime);
            r.hasDate = true;
            Trace(s, "OutFieldData", {r.dosDateTime});
            break;
        case TypeLocator: {
            RecordLocator loc;
            std::memcpy(&loc, value, sizeof loc);
            r.hasLocator = true;
            r.pos = loc.pos;
            r.offset = loc.offset;
            Trace(s, "OutFieldData", {loc.length, loc.pos, loc.offset});
            break;
        }
        default: Trace(s, "OutFieldData", {}); break;
        }
        return 0;
    }
    static int32_t BeginFields(uintptr_t u1, uintptr_t) {
        Trace(S(u1), "BeginFields", {});
        return 0;
    }
    static int32_t EndFields(uintptr_t u1, uintptr_t) {
        Trace(S(u1), "EndFields", {});
        return 0;
    }
    static int32_t SetSectionType(uint32_t type, uint32_t a, uint32_t b, uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        Trace(s, "SetSectionType", {type, a, b});
        s->section_.type = type;
        return 0;
    }
    static int32_t SetSectionName(const char *name, uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        if (RoutineObserver *o = Observer(s)) o->SetSectionName(name);
        s->section_.name = name ? name : "";
        if (Tracing(s)) s->hooks_->calls.push_back("SetSectionName(" + s->section_.name + ")");
        return 0;
    }
    static int32_t ReportError(uint32_t code, uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        Trace(s, "ReportError", {code});
        if (RoutineObserver *o = Observer(s)) o->ReportError(code);
        // extract_ and list_ are set only while doSpecial or streamRead runs, so a code lands in
        // the result of the call that caused it. Codes from the open or the section call go to the
        // session's own list, which Open clears.
        std::vector<uint32_t> &to = s->extract_ ? s->extract_->errors
                                    : s->list_  ? s->list_->errors
                                                : s->errors_;
        to.push_back(code);
        return 0;
    }
    static int32_t SetCharSet(uint32_t charSet, uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        Trace(s, "SetCharSet", {charSet});
        // Inside a text field it names the set of that field's codes; outside,
        // it is the open announcing the archive's set.
        if (s->inText_) s->textCharSet_ = charSet;
        else s->charSet_ = charSet;
        return 0;
    }
    static int32_t SetSectionAttr(uint32_t attr, uint32_t value, uint32_t a, uint32_t b,
                                  uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        Trace(s, "SetSectionAttr", {attr, value, a, b});
        s->section_.attrs.emplace_back(attr, value);
        return 0;
    }
    static int32_t DefineField(uint32_t width, uint32_t labelId, uint32_t style, uintptr_t u1,
                               uintptr_t) {
        Session *s = S(u1);
        Trace(s, "DefineField", {width, labelId, style});
        Field f;
        f.width = width;
        f.labelId = labelId;
        f.style = style;
        s->section_.fields.push_back(f);
        return 0;
    }
    static int32_t SetFieldFormat(uint32_t word1, uint32_t word2, uint32_t typeCode, uintptr_t u1,
                                  uintptr_t) {
        Session *s = S(u1);
        Trace(s, "SetFieldFormat", {word1, word2, typeCode});
        // The format belongs to the field DefineField added last, so the two calls must come in
        // that order for each column. A format that arrives before any field is dropped.
        if (!s->section_.fields.empty()) {
            Field &f = s->section_.fields.back();
            f.word1 = word1;
            f.word2 = word2;
            f.typeCode = typeCode;
        }
        return 0;
    }
    static int32_t BeginText(uintptr_t u1, uintptr_t) {
        Session *s = S(u1);
        Trace(s, "BeginText", {});
        if (RoutineObserver *o = Observer(s)) o->BeginText();
        s->text_.clear();
        s->inText_ = true;
        // Each text starts with the archive's set. A SetCharSet before the text ends then changes
        // it for this one field, and the next BeginText goes back to the archive's.
        s->textCharSet_ = s->charSet_;
        return 0;
    }

    // The sink and the progress callback of an extraction.
    struct SinkFrame {
        // Must stay the first member: the module passes back a pointer to ops, and SinkWrite casts
        // that to the whole frame to find the owner.
        ExtractSink ops;
        void *owner;
    };
    struct ExtractContext {
        SinkFrame sink;
        const std::function<uint32_t(const uint8_t *, uint32_t)> *write;
        const std::function<int32_t(uint32_t, uint64_t, uint64_t)> *progress;
        ExtractResult *result;
        std::vector<ProgressCall> *log; // null: not logging
    };
    static int32_t SinkWrite(ExtractSink *sink, const void *data, uint32_t count,
                             uint32_t *writtenOut) {
        auto *c = static_cast<ExtractContext *>(reinterpret_cast<SinkFrame *>(sink)->owner);
        ++c->result->writes;
        // An empty write function counts as having taken everything. A writer that takes less
        // reports it through writtenOut alone, as the return value is 0 either way.
        const uint32_t taken = *c->write ? (*c->write)(static_cast<const uint8_t *>(data), count) : count;
        if (writtenOut) *writtenOut = taken;
        return 0;
    }
    static int32_t Progress(uintptr_t user, uint32_t percent, uint64_t done, uint64_t total) {
        auto *c = reinterpret_cast<ExtractContext *>(user);
        ExtractResult &r = *c->result;
        ++r.progressCalls;
        r.lastProgress = {percent, done, total};
        if (c->log) c->log->push_back(r.lastProgress);
        return *c->progress ? (*c->progress)(percent, done, total) : 0;
    }
};

Session::Session(Module &m) : m_(m) {
    // A failed allocation raises nothing: the constructor returns early, without having registered
    // a single routine.
    if (!m_.allocProc) return;
    proc_ = m_.allocProc();
    if (!proc_) return;
    m_.setUser(reinterpret_cast<uintptr_t>(this), SessionTag, proc_);
    uintptr_t dummy = 0;
    m_.localUp(0, &dummy, proc_);
    using R = void (*)(void);
    // The casts to one common type drop the signatures, so the compiler cannot notice an id paired
    // with the wrong function. Each callback must keep the parameters the module passes for its
    // id.
    const std::pair<uint32_t, R> routines[] = {
        {RtnOutChar, reinterpret_cast<R>(&Callbacks::OutChar)},
        {RtnOutTextEnd, reinterpret_cast<R>(&Callbacks::OutTextEnd)},
        {RtnOutBreak, reinterpret_cast<R>(&Callbacks::OutBreak)},
        {RtnOutFieldData, reinterpret_cast<R>(&Callbacks::OutFieldData)},
        {RtnBeginFields, reinterpret_cast<R>(&Callbacks::BeginFields)},
        {RtnEndFields, reinterpret_cast<R>(&Callbacks::EndFields)},
        {RtnSetSectionType, reinterpret_cast<R>(&Callbacks::SetSectionType)},
        {RtnSetSectionName, reinterpret_cast<R>(&Callbacks::SetSectionName)},
        {RtnReportError, reinterpret_cast<R>(&Callbacks::ReportError)},
        {RtnSetCharSet, reinterpret_cast<R>(&Callbacks::SetCharSet)},
        {RtnSetSectionAttr, reinterpret_cast<R>(&Callbacks::SetSectionAttr)},
        {RtnDefineField, reinterpret_cast<R>(&Callbacks::DefineField)},
        {RtnSetFieldFormat, reinterpret_cast<R>(&Callbacks::SetFieldFormat)},
        {RtnBeginText, reinterpret_cast<R>(&Callbacks::BeginText)},
    };
    for (const auto &[id, fn] : routines) m_.setSoRtn(id, fn, proc_);
}

Session::~Session() {
    // Closing comes first because streamClose still works on proc_, which freeProc then gives
    // back.
    Close();
    if (proc_ && m_.freeProc) m_.freeProc(proc_);
}

// Starts from a clean state, so one session can read several streams in turn. The stream is not
// owned: the pointer is kept for the later calls and handed to streamClose, so it has to stay
// valid until Close.
int32_t Session::Open(HostStream *stream, uint32_t fileKind, uint32_t defaultCharSet,
                      uint32_t overrideCharSet) {
    Close();
    info_ = OpenInfo{};
    info_.defaultCharSet = defaultCharSet;
    info_.overrideCharSet = overrideCharSet;
    section_ = SectionInfo{};
    records_.clear();
    errors_.clear();
    numberBase_ = 0;
    stream_ = stream;
    // Even a failed open may leave buffers that only a close releases.
    opened_ = true;
    return m_.streamOpen(stream, fileKind, 0, &info_, proc_);
}

std::string Session::typeName() const {
    return std::string(info_.typeName, strnlen(info_.typeName, sizeof info_.typeName));
}

int32_t Session::Section() {
    // Dropping the old section keeps newly declared fields from being appended behind the previous
    // ones. If the module declares none, CurrentField falls back to DefaultFields.
    section_ = SectionInfo{};
    return m_.streamSection ? m_.streamSection(stream_, proc_) : -1;
}

void Session::Close() {
    if (opened_ && m_.streamClose) m_.streamClose(stream_, proc_);
    opened_ = false;
}

SaveData Session::Save() const {
    SaveData s{};
    m_.getData(&s, proc_);
    return s;
}

void Session::Restore(const SaveData &s) { m_.setData(&s, proc_); }

// Returns null once the index is past the last field, and the callers then discard the value. With
// the tar defaults, index 2 is the date, 5 the locator and 6 gives null.
const Field *Session::CurrentField() const {
    const std::vector<Field> &fields =
        section_.fields.empty() ? DefaultFields(typeName() == "Tar") : section_.fields;
    return fieldIndex_ < fields.size() ? &fields[fieldIndex_] : nullptr;
}

void Session::FinishText() {
    inText_ = false;
    const Field *f = CurrentField();
    // Advanced before the null test, so that a text without a known field still uses up its
    // column.
    ++fieldIndex_;
    if (!f) return;
    std::string value = CodesToUtf8(text_, textCharSet_);
    switch (f->labelId) {
    case LabelName: current_.name = std::move(value); break;
    case LabelOwnerName:
    case LabelOwnerId:
        current_.owner = std::move(value);
        current_.ownerIsId = f->labelId == LabelOwnerId;
        break;
    case LabelGroupName:
    case LabelGroupId:
        current_.group = std::move(value);
        current_.groupIsId = f->labelId == LabelGroupId;
        break;
    default: break;
    }
}

// A record is keyed by its place in the listing, so a record the module
// emits again after a restored position replaces nothing.
void Session::FinishRecord() {
    // Moved out and reset first, so that neither return below leaves old values for the next
    // record. With onRecord set, the record goes to that function only: records_ and the relisted
    // count stay untouched.
    Record r = std::move(current_);
    current_ = Record{};
    fieldIndex_ = 0;
    r.number = nextNumber_++;
    ++pageCount_;
    if (list_) ++list_->emitted;
    if (onRecord) {
        recordStops_ = onRecord(r);
        return;
    }
    if (r.number >= records_.size()) {
        while (records_.size() < r.number) { // a gap only a foreign SaveData makes
            Record hole;
            hole.number = static_cast<uint32_t>(records_.size());
            records_.push_back(hole);
        }
        records_.push_back(std::move(r));
        return;
    }
    Record &old = records_[r.number];
    // With 40 records held, a record numbered 20 arrives here and is compared with the stored one
    // instead of being added. The stored text, size and date stay; only the position is taken over
    // from the new record.
    if (list_) ++list_->relisted;
    bool differs = !SameContent(old, r);
    if (r.hasLocator) {
        // Gaining a position that the stored record lacked is no conflict; a different one is.
        // However many parts differ, the record adds one to conflicts.
        if (old.hasLocator) differs = differs || old.pos != r.pos || old.offset != r.offset;
        old.hasLocator = true;
        old.pos = r.pos;
        old.offset = r.offset;
    }
    if (differs && list_) ++list_->conflicts;
}

// A nonzero answer stops the module's current call. The order is the precedence: a stop asked for
// by onRecord, then cancel, then the test hook, whose answer hides the page size and the pause
// option.
int32_t Session::AnswerBreak(uint32_t kind) {
    if (recordStops_ && kind == BreakRecord) {
        recordStops_ = false;
        if (list_) list_->cancelled = true;
        return 1;
    }
    if (options_ && options_->cancel && kind != BreakEndOfData && options_->cancel()) {
        if (list_) list_->cancelled = true;
        return 1;
    }
    if (hooks_ && hooks_->breakAnswer) return hooks_->breakAnswer(kind);
    if (!options_) return 0;
    // pageCount_ starts at 0 in every ReadCall, so with a page size of 50 the 50th record of the
    // call gives 50 % 50 == 0 and stops. The size 0 means no limit and is tested first, as the
    // remainder by 0 is undefined.
    if (kind == BreakRecord && options_->pageSize != 0 && pageCount_ % options_->pageSize == 0)
        return 1;
    if (kind == BreakPause && options_->stopAtPause) return 1;
    return 0;
}

void Session::ReadCall(ListResult *r, const ListOptions &options) {
    // The number comes from the module's saved index, not from a count kept here, so a restored
    // position brings its old numbers back. With numberBase_ 0 and a saved index of 50, the next
    // record is number 50.
    nextNumber_ = numberBase_ + Save().recordIndex;
    pageCount_ = 0;
    current_ = Record{};
    fieldIndex_ = 0;
    inText_ = false;
    recordStops_ = false;
    list_ = r;
    options_ = &options;
    r->result = m_.streamRead(stream_, proc_);
    ++r->calls;
    // Both pointers refer to objects of the caller, so they are cleared as soon as the read
    // returns. A routine called later, during a close for instance, then finds no listing to write
    // into.
    list_ = nullptr;
    options_ = nullptr;
}

ListResult Session::ReadOnce() { return ReadOnce(ListOptions{}); }

ListResult Session::ReadOnce(const ListOptions &options) {
    ListResult r;
    ReadCall(&r, options);
    return r;
}

ListResult Session::ListAll(size_t pageSize) {
    ListOptions o;
    o.pageSize = pageSize;
    return List(o);
}

ListResult Session::List(const ListOptions &options) {
    ListResult r;
    // The state at the start of the current page, to which replayPages returns. It moves forward
    // only once the page is done with.
    SaveData before = Save();
    bool replayed = false;
    for (;;) {
        const uint32_t emitted = r.emitted;
        ReadCall(&r, options);
        // A call that stops without having sent a record would stop again.
        if (r.ended || r.result != 0 || r.cancelled || r.emitted == emitted) break;
        SaveData after = Save();
        // The module is made to count from 0 again while the host's numbers run on: after 50
        // records numberBase_ becomes 50 and the saved index 0, so the next record is 50 + 0 = 50.
        if (options.forgetPositions) {
            numberBase_ += after.recordIndex;
            after.recordIndex = after.recordCount = 0;
        }
        // The first pass goes back to the page's start and reads it again; replayed lets the
        // second pass move on instead of looping forever. The call that ends the listing has
        // already left the loop above, so its page is not repeated.
        if (options.replayPages && !replayed) {
            Restore(before);
            replayed = true;
            continue;
        }
        replayed = false;
        Restore(after); // as a host that keeps only its saved copy between calls
        before = after;
    }
    return r;
}

ExtractResult Session::Extract(const ExtractRequest &req,
                               std::function<uint32_t(const uint8_t *, uint32_t)> write,
                               std::function<int32_t(uint32_t, uint64_t, uint64_t)> progress,
                               HostStream *stream) {
    ExtractResult r;
    r.failed = hooks_ ? hooks_->failedOutBefore : 0;
    if (!m_.doSpecial) {
        r.result = -1;
        return r;
    }
    // The context and everything it points to live on this stack frame, so the sink and the
    // progress pointer are valid only until doSpecial returns.
    Callbacks::ExtractContext c{};
    c.sink.ops.write = &Callbacks::SinkWrite;
    c.sink.owner = &c;
    c.write = &write;
    c.progress = &progress;
    c.result = &r;
    if (hooks_ && hooks_->logProgress) {
        hooks_->progressLog.clear();
        c.log = &hooks_->progressLog;
    }

    // The request travels as a host memory block, as the module expects.
    const HostHandle h = SYSNativeAlloc(sizeof(ExtractRequest));
    if (h == 0) {
        r.result = RorozResultNoMemory;
        return r;
    }
    ExtractRequest *block = static_cast<ExtractRequest *>(SYSNativeLock(h));
    std::memcpy(block, &req, sizeof req);
    // Replaces whatever sink the caller's request carried: output goes through SinkWrite and so to
    // the write function.
    block->sink = &c.sink.ops;
    SYSNativeUnlock(h);

    extract_ = &r;
    r.result = m_.doSpecial(stream ? stream : stream_, h, &Callbacks::Progress,
                            reinterpret_cast<uintptr_t>(&c), &r.failed, 0, proc_);
    extract_ = nullptr;
    // The replacement lasts beyond this call: later reads and Close use the new stream, so the
    // caller must keep it alive as long as one given to Open.
    if (stream) stream_ = stream; // the module reads through it from now on
    SYSNativeFree(h);
    return r;
}

namespace {

std::function<uint32_t(const uint8_t *, uint32_t)> AppendTo(std::vector<uint8_t> *out) {
    return [out](const uint8_t *data, uint32_t count) {
        // With a null out the bytes are dropped but still reported as taken, so the extraction
        // runs to its end without storing anything.
        if (out) out->insert(out->end(), data, data + count);
        return count;
    };
}

} // namespace

ExtractResult Session::ExtractRecord(uint32_t recordNumber, std::vector<uint8_t> *out,
                                     HostStream *stream) {
    ExtractRequest req{};
    req.recordNumber = recordNumber;
    return Extract(req, AppendTo(out), nullptr, stream);
}

ExtractResult Session::ExtractAt(uint32_t pos, uint32_t offset, std::vector<uint8_t> *out,
                                 HostStream *stream) {
    // The zeroed request leaves recordNumber at 0; the flag makes pos and offset name the record
    // instead.
    ExtractRequest req{};
    req.flags = ExtractByPosition;
    req.pos = pos;
    req.offset = offset;
    return Extract(req, AppendTo(out), nullptr, stream);
}

} // namespace roroz::host
