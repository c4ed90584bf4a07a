// Data access: work buffers, the LZW code reader and decoder, and the
// positioned reader that delivers the data stream from any named position.
#ifndef ROROZ_DATA_H
#define ROROZ_DATA_H

#include "filter_proc.h"

namespace roroz {

// Work buffers (buffers.cpp).
int AllocBuffers(FilterProc *p);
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
void RestartDecoder(FilterProc *p);
void DecodeNextString(FilterProc *p);
// ReadChunk for compressed input: decodes whenever the stack is empty and
// copies what is wanted; fewer than n at the end of the input, 1 when
// decoding failed.
uint16_t ReadDecodedChunk(FilterProc *p, uint16_t n);

// Positioned reader (reader.cpp).
int SeekData(FilterProc *p, int64_t pos, int64_t offset, uint16_t chunkSize);
uint16_t ReadChunk(FilterProc *p, uint16_t n);

} // namespace roroz

#endif // ROROZ_DATA_H
