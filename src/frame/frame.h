// The filter frame: output routine calls and the input stream adapter.
#ifndef ROROZ_FRAME_H
#define ROROZ_FRAME_H

#include "filter_proc.h"

// The do-nothing output routine: a slot holding it answers 0 without a call.
ROROZ_EXPORT int32_t SODummy(void);

namespace roroz {

// The exported ZInit: code masks by width, UTF-8 lead-byte masks by sequence
// length, and the sequence length of each byte from 0x80 to 0xFF.
struct ZInitTables {
    uint16_t masks[17];
    uint8_t utf8LeadMask[8];
    uint8_t utf8Length[128];
};
static_assert(sizeof(ZInitTables) == 170, "ZInit is 170 bytes");

// Calls output routine `id` with its own arguments followed by user1 and user2.
// An empty slot, or one that holds SODummy, answers 0 without a call.
template <typename... Args>
inline int32_t CallRoutine(FilterProc *p, int id, Args... args) {
    OutputRoutine r = p->routines[id - 1];
    if (r == nullptr || r == reinterpret_cast<OutputRoutine>(&SODummy)) return 0;
    using Fn = int32_t (*)(Args..., uintptr_t, uintptr_t);
    return reinterpret_cast<Fn>(r)(args..., p->user1, p->user2);
}

inline void OutChar(FilterProc *p, uint32_t code) { CallRoutine(p, RtnOutChar, code); }
inline void OutTextEnd(FilterProc *p) { CallRoutine(p, RtnOutTextEnd, uint32_t{TextEndChar}); }
// Nonzero (low 16 bits) asks the module to stop.
inline bool OutBreak(FilterProc *p, uint32_t kind) {
    return static_cast<uint16_t>(CallRoutine(p, RtnOutBreak, kind, uint32_t{0})) != 0;
}
inline void OutFieldData(FilterProc *p, const void *value) {
    CallRoutine(p, RtnOutFieldData, value);
}
inline void BeginFields(FilterProc *p) { CallRoutine(p, RtnBeginFields); }
inline void EndFields(FilterProc *p) { CallRoutine(p, RtnEndFields); }
inline void SetSectionType(FilterProc *p, uint32_t type) {
    CallRoutine(p, RtnSetSectionType, type, uint32_t{0}, uint32_t{0});
}
inline void SetSectionName(FilterProc *p, const char *name) {
    CallRoutine(p, RtnSetSectionName, name);
}
inline void ReportError(FilterProc *p, uint32_t code) { CallRoutine(p, RtnReportError, code); }
inline void SetCharSet(FilterProc *p, uint32_t charSet) {
    CallRoutine(p, RtnSetCharSet, charSet);
}
inline void SetSectionAttr(FilterProc *p, uint32_t attr, uint32_t value) {
    CallRoutine(p, RtnSetSectionAttr, attr, value, uint32_t{0}, uint32_t{0});
}
inline void DefineField(FilterProc *p, uint32_t width, uint32_t labelId) {
    CallRoutine(p, RtnDefineField, width, labelId, uint32_t{FieldStyle});
}
inline void SetFieldFormat(FilterProc *p, uint32_t word1, uint32_t word2, uint32_t typeCode) {
    CallRoutine(p, RtnSetFieldFormat, word1, word2, typeCode);
}
inline void BeginText(FilterProc *p) { CallRoutine(p, RtnBeginText); }


// Input stream adapter: the 64-bit operations where the stream allows them.
int32_t StreamSeekTo(HostStream *stream, int64_t distance, uint16_t origin);
int64_t StreamTellPos(HostStream *stream);

// Error codes sent through ReportError and entry point results, by the
// names the host shares.
constexpr uint32_t ErrorRead = RorozErrorRead;
constexpr uint32_t ErrorOption = RorozErrorOption;
constexpr uint32_t ErrorRequest = RorozErrorRequest;
constexpr int32_t ResultOk = RorozResultOk;
constexpr int32_t ResultBadInput = RorozResultBadInput;
constexpr int32_t ResultNoMemory = RorozResultNoMemory;
constexpr int32_t ResultBadKind = RorozResultBadKind;

} // namespace roroz

ROROZ_EXPORT const roroz::ZInitTables ZInit;
ROROZ_EXPORT const OverlayRecord VwZOverlayId[OverlayRecordCount];
ROROZ_EXPORT const char *const version;

#endif // ROROZ_FRAME_H
