// The table and JSON forms of a listing.

#include "output.h"

#include <cstdio>

namespace roroz::tool {

using roroz::host::Record;

namespace {

// Backslash escapes for the listing line (other control bytes as \ooo) or
// for a JSON string (the quote too, other control bytes as \u00xx).
std::string EscapeText(const std::string &text, bool json) {
    // Works byte by byte. Bytes from 0x80 up are copied unchanged unless they form a C1 control,
    // so other UTF-8 names stay readable.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A C1 control (U+0080 to U+009F, which a Latin-1 or CP437 name can
        // hold) can start an escape sequence on a terminal, as C0 ones can.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        // The longest text put here is two octal escapes, 8 characters and the terminator.
        char esc[16];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (json && c == '"') {
                out += "\\\"";
            } else if (c < 0x20 || c == 0x7F) {
                std::snprintf(esc, sizeof esc, json ? "\\u%04x" : "\\%03o", c);
                out += esc;
            } else if (c1) {
                const unsigned char next = static_cast<unsigned char>(text[++i]);
                if (json)
                    std::snprintf(esc, sizeof esc, "\\u%04x", next);
                else
                    std::snprintf(esc, sizeof esc, "\\%03o\\%03o", c, next);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

} // namespace

std::string Escaped(const std::string &text) { return EscapeText(text, false); }

std::string JsonString(const std::string &text) { return "\"" + EscapeText(text, true) + "\""; }

// Example: '0001750 ' gives 1000. *value is written only on success, which OwnersOf relies on to
// keep its zero default.
bool NumericId(const std::string &text, uint64_t *value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    uint64_t v = 0;
    // Tells a blank field, which is refused, from one that holds 0.
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++digits) {
        // Tested before the shift by three bits; past it, v * 8 fits and leaves the low three bits
        // free for a digit up to 7.
        if (v > (UINT64_MAX >> 3)) return false;
        v = v * 8 + static_cast<uint64_t>(text[i] - '0');
    }
    while (i < text.size() && text[i] == ' ') ++i;
    // Leftover text fails the field: '12 3' stops at the '3', and '19' at the '9'.
    if (digits == 0 || i != text.size()) return false;
    *value = v;
    return true;
}

// Owner and group are judged separately, and each yields a name, an id or nothing, never both. An
// empty name or an unreadable id counts as absent.
Owners OwnersOf(const Record &r) {
    Owners o;
    if (!r.hasSize) return o; // a single compressed file has only name and locator
    auto take = [](const std::string &text, bool isId, bool *hasName, std::string *name, bool *hasId,
                   uint64_t *id) {
        if (isId) *hasId = NumericId(text, id);
        else if (!text.empty()) {
            *hasName = true;
            *name = text;
        }
    };
    take(r.owner, r.ownerIsId, &o.hasOwner, &o.owner, &o.hasUid, &o.uid);
    take(r.group, r.groupIsId, &o.hasGroup, &o.group, &o.hasGid, &o.gid);
    return o;
}

std::string LocatorText(const Record &r) {
    return std::to_string(r.pos) + ":" + std::to_string(r.offset);
}

std::string JsonLine(const std::string &archive, const Record &r) {
    // The value must already be JSON text, quoted where needed. It is built before has is looked
    // at, so DosToIso8601 runs even for a record without a date.
    auto orNull = [](bool has, const std::string &value) { return has ? value : std::string("null"); };
    const Owners o = OwnersOf(r);
    return "{\"archive\":" + JsonString(archive) + ",\"record\":" + std::to_string(r.number) +
           ",\"name\":" + JsonString(r.name) + ",\"size\":" + orNull(r.hasSize, std::to_string(r.size)) +
           ",\"mtime\":" + orNull(r.hasDate, JsonString(roroz::host::DosToIso8601(r.dosDateTime))) +
           ",\"owner\":" + orNull(o.hasOwner, JsonString(o.owner)) +
           ",\"group\":" + orNull(o.hasGroup, JsonString(o.group)) +
           ",\"uid\":" + orNull(o.hasUid, std::to_string(o.uid)) +
           ",\"gid\":" + orNull(o.hasGid, std::to_string(o.gid)) +
           ",\"locator\":" + orNull(r.hasLocator, JsonString(LocatorText(r))) + "}\n";
}

// Depends on earlier calls through width_, so one printer should serve a whole table. Lines
// already returned are not realigned when the column widens.
std::string TablePrinter::Line(const Record &r) {
    char head[16];
    std::snprintf(head, sizeof head, "%4u ", r.number);
    if (!r.hasSize) return head + Escaped(r.name) + "\n";
    const Owners o = OwnersOf(r);
    auto shown = [](bool hasName, const std::string &name, bool hasId, uint64_t id) {
        return hasName ? Escaped(name) : hasId ? std::to_string(id) : std::string("-");
    };
    const std::string ug = shown(o.hasOwner, o.owner, o.hasUid, o.uid) + "/" + shown(o.hasGroup, o.group, o.hasGid, o.gid);
    const std::string size = std::to_string(r.size);
    const size_t used = ug.size() + 1 + size.size();
    // Must come before the padding: width_ - used is unsigned and would wrap if used were larger.
    // Example: 'root/root' with size 1024 uses 9 + 1 + 4 = 14 of 19, so 6 spaces go between them,
    // and a full column still gets one.
    if (used > width_) width_ = used;
    // Cuts '2024-05-01T12:34:56Z' into '2024-05-01' and '12:34'. The second substr throws on a
    // text shorter than 11 characters, so the full form is needed.
    const std::string iso = roroz::host::DosToIso8601(r.dosDateTime);
    return head + ug + std::string(width_ - used + 1, ' ') + size + " " + iso.substr(0, 10) + " " +
           iso.substr(11, 5) + " " + Escaped(r.name) + "\n";
}

} // namespace roroz::tool
