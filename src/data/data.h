// Data access: work buffers, the LZW code reader and decoder, and the
// positioned reader that delivers the data stream from any named position.
#ifndef ROROZ_DATA_H
#define ROROZ_DATA_H

#include "filter_proc.h"
#include "status.h"

namespace roroz {

// What a read delivered: the byte count, and Ok, End (the input is
// exhausted: atEnd) or ReadFailed (failed).
struct ReadResult {
    uint16_t count;
    Status status;
};

// The reader's state as a status: failed is sticky until an entry point
// clears it, and a read after a failure delivers nothing.
inline Status ReaderStatus(const FilterProc *p) {
    return p->failed ? Status::ReadFailed : p->atEnd ? Status::End : Status::Ok;
}

// Work buffers (buffers.cpp). Ok, or NoMemory with nothing held.
Status AllocBuffers(FilterProc *p);
void LockBuffers(FilterProc *p);
void UnlockBuffers(FilterProc *p);
// Frees every buffer of the open archive, the name buffer included. Safe to
// call more than once.
void ReleaseBuffers(FilterProc *p);

// LZW code reader and decoder (lzw.cpp).
constexpr uint16_t ClearCode = 256;
constexpr uint16_t Undefined = 0xFFFF;
// The next input byte; *bits is 8, or 0 (byte 0) when the input is exhausted.
uint8_t NextCodeByte(FilterProc *p, int *bits);
uint16_t ReadCode(FilterProc *p);
// Both: Ok, End when the input holds no further code, ReadFailed.
Status RestartDecoder(FilterProc *p);
Status DecodeNextString(FilterProc *p);
// ReadChunk for compressed input: decodes whenever the stack is empty and
// copies what is wanted; fewer than n at the end of the input, a count of 1
// when decoding failed.
ReadResult ReadDecodedChunk(FilterProc *p, uint16_t n);

// Positioned reader (reader.cpp). SeekData: Ok when the data stream stands
// at (pos, offset), or when compressed input has no code at pos; ReadFailed
// when it cannot get there.
Status SeekData(FilterProc *p, int64_t pos, int64_t offset, uint16_t chunkSize);
ReadResult ReadChunk(FilterProc *p, uint16_t n);

} // namespace roroz

#endif // ROROZ_DATA_H
