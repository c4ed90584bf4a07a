// Registration of the host's output routines: VwLocalUp, VwSetSoRtn.

#include "abi/entry_points.h"
#include "frame/frame.h"

using namespace roroz;

namespace {

// Ids 119 and 120 have slots but can never be set, so they are never called.
constexpr bool Settable(int id) { return id >= 1 && id <= RoutineSlotCount && id != 119 && id != 120; }

} // namespace

ROROZ_EXPORT void VwSetSoRtn(uint32_t id, void (*routine)(void), void *proc) {
    int n = static_cast<int16_t>(static_cast<uint16_t>(id));
    if (!Settable(n)) return;
    static_cast<FilterProc *>(proc)->routines[n - 1] =
        routine != nullptr ? routine : reinterpret_cast<OutputRoutine>(&SODummy);
}

ROROZ_EXPORT void VwLocalUp(uintptr_t value, uintptr_t *target, void *proc) {
    *target = value;
    FilterProc *p = static_cast<FilterProc *>(proc);
    for (int id = 1; id <= RoutineSlotCount; ++id)
        if (Settable(id)) p->routines[id - 1] = reinterpret_cast<OutputRoutine>(&SODummy);
}
