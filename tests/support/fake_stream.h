// The one stream double of the tests, fuzzers and benchmarks: a HostStream
// that forwards to a real stream of the reference host (memory, file or made
// on demand) and misbehaves in the ways a host's stream can, one option each,
// while it counts every operation it serves.
#ifndef ROROZ_FAKE_STREAM_H
#define ROROZ_FAKE_STREAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "roroz/roroz_host.h"

namespace roroz_test {

// Counts start at 1; 0 turns a fault off. Every option but no64 is read at
// each call, so a test may change it between calls.
struct StreamFaults {
    uint32_t shortReadAt = 0;       // this read delivers only half of what was asked
    uint32_t failReadsFrom = 0;     // from this read on, reads deliver nothing and answer -1
    uint32_t maxRead = 0;           // every read delivers at most this many bytes (0: no limit)
    uint32_t overclaim = 0;         // added to the count every read reports
    uint32_t failSeeksFrom = 0;     // from this seek on (either width), seeks fail and do not move
    bool failAbsoluteSeeks = false; // seeks from the start fail: only relative moves work
    bool failRelativeSeeks = false; // seeks from the current position fail
    uint32_t failTellsFrom = 0;     // from this tell on (either width), tells fail
    int32_t tellAnswer = 0;         // what a tell that works answers
    bool no64 = false;              // seek64 and tell64 are null (read when the stream is made)
    int32_t info24 = 0;             // the answer to info 24 (nonzero forbids the 64-bit operations)
};

class FakeStream final : public roroz::host::Stream {
public:
    // Over `inner`, which the fake then owns.
    explicit FakeStream(std::unique_ptr<roroz::host::Stream> inner, const StreamFaults &faults = {});
    // Over a memory stream of `bytes` named `name`.
    explicit FakeStream(std::vector<uint8_t> bytes, std::string name = "archive.tar",
                        const StreamFaults &faults = {});

    StreamFaults faults;

    // Answers info 14 with 4 (wide characters) and gives `name` in 16-bit
    // units for info 3.
    void SetWideName(std::u16string name);

    // The inner stream's position, read or set without counting or faults,
    // as a host's own use of the stream would move it.
    int64_t Position();
    void Place(int64_t position);

    // Seeks and tells of either width.
    uint32_t Seeks() const { return stats.seeks + stats.seek64s; }
    uint32_t Tells() const { return stats.tells + stats.tell64s; }

private:
    static FakeStream *Self(HostStream *s);
    HostStream *Inner() { return inner_->get(); }
    static int32_t ReadOp(HostStream *s, void *buf, uint32_t count, uint32_t *countOut);
    static int32_t SeekOp(HostStream *s, uint16_t origin, uint32_t distance);
    static int32_t Seek64Op(HostStream *s, uint16_t origin, int64_t distance);
    static int32_t TellOp(HostStream *s, uint32_t *positionOut);
    static int32_t Tell64Op(HostStream *s, int64_t *positionOut);
    static int32_t InfoOp(HostStream *s, uint32_t item, void *data);
    bool SeekRefused(uint16_t origin) const;
    bool TellRefused() const;
    int32_t Told(int32_t result) const { return result == 0 ? faults.tellAnswer : result; }

    std::unique_ptr<roroz::host::Stream> inner_;
    bool wide_ = false;
    std::u16string wideName_;
};

} // namespace roroz_test

#endif // ROROZ_FAKE_STREAM_H
