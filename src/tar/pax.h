// The framing of an extended header's data: records "LEN KEY=VALUE\n", cut
// as they arrive, block by block, and handed to a consumer that says what
// each key means. The framer knows no key.
#ifndef ROROZ_TAR_PAX_H
#define ROROZ_TAR_PAX_H

#include <stdint.h>

#include "status.h"

namespace roroz {

// A consumer's answer is a status: Ok goes on; End stops reading this
// header, whose records before this one hold (the record cannot be used);
// any other fails the header.

// Keys are kept up to this length; a longer one reaches Begin as null.
constexpr uint32_t KeyRoom = 64;

class RecordSink {
public:
    // A record begins: its key and the length of its value (its final '\n'
    // not counted). The record is known to fit the header's data.
    virtual Status Begin(const char *key, uint32_t keyLength, uint64_t valueLength) = 0;
    // The next bytes of the value.
    virtual Status Take(const uint8_t *b, uint32_t n) = 0;
    // The record proved whole: only now may its value be judged.
    virtual Status End() = 0;
    // The record begun will not end: it proved malformed, or Take said End.
    virtual void Drop() = 0;

protected:
    ~RecordSink() = default;
};

// A malformed record (LEN not decimal or not covering "LEN ", a record past
// the header's data, no '=', a NUL in the key, no final '\n') ends the
// reading: the rest of the data is passed over, as the common readers do.
class RecordFramer {
public:
    RecordFramer(RecordSink &sink, uint64_t size) : sink_(sink), size_(size) {}
    // The next n bytes of the header's data. Ok, also once the reading has
    // stopped; the consumer's status when it failed the header.
    Status Feed(const uint8_t *b, uint32_t n);
    bool stopped() const { return state_ == Stopped; }

private:
    Status LengthByte(uint8_t c, uint64_t after);
    Status KeyByte(uint8_t c);
    Status FinalByte(uint8_t c);

    RecordSink &sink_;
    uint64_t size_;     // bytes of the header's data
    uint64_t fed_ = 0;  // bytes of it fed before this call
    enum State { Length, KeyText, Value, Stopped } state_ = Length;
    uint64_t length_ = 0; // LEN: the whole record, its own digits included
    uint32_t lengthDigits_ = 0;
    uint64_t left_ = 0; // bytes of the record still to come, its '\n' included
    char key_[KeyRoom] = {};
    uint32_t keyLength_ = 0; // KeyRoom + 1 for any longer key
};

} // namespace roroz

#endif // ROROZ_TAR_PAX_H
