// How records are shown: the tar -tv style table and JSON lines.
#ifndef ROROZ_TOOL_OUTPUT_H
#define ROROZ_TOOL_OUTPUT_H

#include <cstdint>
#include <string>

#include "roroz/roroz_host.h"

namespace roroz::tool {

// Control characters and backslashes shown escaped, as tar does.
std::string Escaped(const std::string &text);
std::string JsonString(const std::string &text);

// The number an old-style uid or gid field holds: octal digits, led by
// spaces or zeros and ended by spaces. False when the text is anything else.
bool NumericId(const std::string &text, uint64_t *value);

// Who owns an entry, as the listing shows it: the names where the archive
// gives names (ustar and pax headers), the numeric ids where the module
// reports the uid and gid fields (old-style and GNU headers). What the
// record does not give is absent (null in JSON, '-' in the table).
struct Owners {
    bool hasOwner = false, hasGroup = false, hasUid = false, hasGid = false;
    std::string owner, group;
    uint64_t uid = 0, gid = 0;
};
Owners OwnersOf(const roroz::host::Record &r);

std::string LocatorText(const roroz::host::Record &r);

// One JSON object (and a newline) for the record.
std::string JsonLine(const std::string &archive, const roroz::host::Record &r);

// tar -tv lines: the owner/group and size column widens as wider values come.
class TablePrinter {
public:
    std::string Line(const roroz::host::Record &r);

private:
    size_t width_ = 19;
};

} // namespace roroz::tool

#endif
