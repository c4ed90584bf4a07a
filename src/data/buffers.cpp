// Work buffers: the record table, the 8192-byte work buffer and, for
// compressed input, the seven 32 KB decoder blocks (prefix pieces 0-3,
// suffix pieces 0-1, output stack). Allocated at open, locked for one
// entry-point call at a time, freed at close.

#include <string.h>

#include "data/data.h"

namespace roroz {

namespace {

constexpr int DecoderBlocks = 7;

// The decoder's handle fields, in allocation and release order.
HostHandle *DecoderHandle(FilterProc *p, int i) {
    if (i < 4) return &p->prefixHandle[i];
    if (i < 6) return &p->suffixHandle[i - 4];
    return &p->stackHandle;
}

void FreeIfHeld(HostHandle *h) {
    if (*h != 0) SYSNativeFree(*h);
    *h = 0;
}

} // namespace

Status AllocBuffers(FilterProc *p) {
    p->save.recordIndex = 0;
    p->save.recordCapacity = RecordTableStart;
    p->save.recordCount = 0;
    p->recordsWritten = 0;
    p->recordTableHandle = SYSNativeAlloc(RecordTableStart * sizeof(RecordEntry));
    p->workHandle = SYSNativeAlloc(WorkSize);
    if (p->recordTableHandle == 0 || p->workHandle == 0) {
        FreeIfHeld(&p->recordTableHandle);
        FreeIfHeld(&p->workHandle);
        return Status::NoMemory;
    }
    // The table starts zero-filled: host memory comes with no defined content.
    void *table = SYSNativeLock(p->recordTableHandle);
    if (table != nullptr) memset(table, 0, RecordTableStart * sizeof(RecordEntry));
    SYSNativeUnlock(p->recordTableHandle);
    if (!p->compressed) return Status::Ok;
    bool all = true;
    for (int i = 0; i < DecoderBlocks; ++i) {
        *DecoderHandle(p, i) = SYSNativeAlloc(PieceSize);
        all = all && *DecoderHandle(p, i) != 0;
    }
    if (all) return Status::Ok;
    for (int i = 0; i < DecoderBlocks; ++i) FreeIfHeld(DecoderHandle(p, i));
    FreeIfHeld(&p->workHandle);
    FreeIfHeld(&p->recordTableHandle);
    return Status::NoMemory;
}

void LockBuffers(FilterProc *p) {
    p->work = static_cast<uint8_t *>(SYSNativeLock(p->workHandle));
    if (!p->compressed) return;
    for (int i = 0; i < 4; ++i)
        p->prefixPiece[i] = static_cast<uint16_t *>(SYSNativeLock(p->prefixHandle[i]));
    for (int i = 0; i < 2; ++i)
        p->suffixPiece[i] = static_cast<uint8_t *>(SYSNativeLock(p->suffixHandle[i]));
    p->stack = static_cast<uint8_t *>(SYSNativeLock(p->stackHandle));
}

void UnlockBuffers(FilterProc *p) {
    SYSNativeUnlock(p->workHandle);
    p->work = nullptr;
    if (!p->compressed) return;
    for (int i = 0; i < DecoderBlocks; ++i) SYSNativeUnlock(*DecoderHandle(p, i));
    for (auto &piece : p->prefixPiece) piece = nullptr;
    for (auto &piece : p->suffixPiece) piece = nullptr;
    p->stack = nullptr;
}

void ReleaseBuffers(FilterProc *p) {
    if (p->entry.nameHandle != 0) {
        SYSNativeUnlock(p->entry.nameHandle);
        SYSNativeFree(p->entry.nameHandle);
        p->entry.nameHandle = 0;
        p->entry.name = nullptr;
    }
    FreeIfHeld(&p->recordTableHandle);
    FreeIfHeld(&p->workHandle);
    // The sparse map block, when a sparse entry was read.
    FreeIfHeld(&p->sparseHandle);
    p->entry.sparse = 0;
    // The decoder blocks exist only for compressed input; testing each handle
    // also keeps a repeated close harmless.
    for (int i = 0; i < DecoderBlocks; ++i) FreeIfHeld(DecoderHandle(p, i));
}

} // namespace roroz
