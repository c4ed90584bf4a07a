// Input stream adapter: positions and queries the host's stream with its
// 64-bit operations when the stream says they may be used (asked anew at
// every call), with the 32-bit ones otherwise.

#include "frame/frame.h"

namespace roroz {

namespace {

bool Use64(HostStream *stream) {
    return static_cast<uint16_t>(stream->info(stream, StreamInfo64Bit, nullptr)) == 0;
}

} // namespace

int32_t StreamSeekTo(HostStream *stream, int64_t distance, uint16_t origin) {
    int32_t r;
    if (Use64(stream) && stream->seek64 != nullptr)
        r = stream->seek64(stream, origin, distance);
    else
        r = stream->seek(stream, origin, static_cast<uint32_t>(distance));
    return r == 0 ? 0 : -1;
}

int64_t StreamTellPos(HostStream *stream) {
    if (Use64(stream) && stream->tell64 != nullptr) {
        int64_t pos = 0;
        if (static_cast<uint16_t>(stream->tell64(stream, &pos)) != 0) return -1;
        return pos;
    }
    uint32_t pos = 0;
    if (static_cast<uint16_t>(stream->tell(stream, &pos)) != 0) return -1;
    return static_cast<int64_t>(pos);
}

} // namespace roroz
