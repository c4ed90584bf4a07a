// The listing of a tar inside a compress file with its decoding on a thread
// of its own, as 'compress -dc | tar -tv' splits the work between two
// processes.
//
// Listed directly, a .tar.Z is decoded up to each header on the thread that
// lists, and for many small entries the decoding is most of the time. Here
// one instance of the module decodes the file as a single compressed file,
// on a thread of its own, into a bounded window of memory, and a second
// instance lists the plain tar that it reads from the window.
//
// The module reads a compressed file that holds a tar as a tar archive, so
// the decoding instance is given the file with a run of codes of its own
// before the file's: 528 bytes of 'x', which no tar header starts with, and
// a clear code. A clear code ends its group of codes and starts the
// dictionary afresh, just as the file's own start does, so what is decoded
// after it is the file's bytes exactly; the 528 are dropped. Only block-mode
// files (compress's default) know the clear code; the others are listed
// directly.
//
// The records are those of the direct listing but for their locators, which
// count in the plain tar, so only a listing that shows no locators goes
// this way. Whenever the two might differ (damage anywhere, a window that
// no longer holds what the listing asks for), the caller lists directly
// after the records already handed on, so that what it prints and reports
// is the direct listing's.
#ifndef ROROZ_TOOL_OVERLAP_H
#define ROROZ_TOOL_OVERLAP_H

#include <cstdint>
#include <functional>

#include "session.h"

namespace roroz::tool {

// Whether the listing of the opened archive `a` may go this way.
bool CanOverlap(const Context &c, const Input &in, const Archive &a);

enum class Overlapped {
    Done,        // the whole listing, or as far as `each` wanted it
    Interrupted, // by a signal
    Direct,      // list directly, after the records already handed on
};

// Lists as above, handing every record to `each` (true: stop); *handed counts
// the records handed on.
Overlapped ListOverlapped(const Context &c, const Input &in, const std::function<bool(roroz::host::Record &)> &each,
                          uint32_t *handed);

// ListArchive(a, each, error, true) for a listing without locators: as
// above where CanOverlap, else directly. `a` has not listed yet.
int ListTable(const Context &c, const Input &in, Archive &a, const std::function<bool(roroz::host::Record &)> &each,
              std::string *error);

// The stream the decoding instance reads: the compress header of `head`
// (its first three bytes), the leading codes, then `file` from its fourth
// byte; `file` is read through its own operations. Its length is that of
// the file and the leading codes.
std::unique_ptr<roroz::host::Stream> LeadingCodesStream(const uint8_t head[3], uint64_t fileSize,
                                                        std::unique_ptr<roroz::host::Stream> file);
constexpr uint32_t LeadingBytes = 528; // what the leading codes decode to

} // namespace roroz::tool

#endif
