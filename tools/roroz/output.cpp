// The table and JSON forms of a listing.

#include "output.h"

#include <cstdio>

namespace roroz::tool {

using roroz::host::Record;

namespace {

// Backslash escapes for the listing line (other control bytes as \ooo) or
// for a JSON string (the quote too, other control bytes as \u00xx).
std::string EscapeText(const std::string &text, bool json) {
    std::string out;
    // Read as unsigned, so bytes from 0x80 up count as large values, not as negatives below 0x20,
    // and UTF-8 text passes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (json && c == '"') {
                out += "\\\"";
            } else if (c < 0x20 || c == 0x7F) {
                // The longest escape is the JSON one, six characters and the terminator, so eight
                // bytes hold it.
                char esc[8];
                std::snprintf(esc, sizeof esc, json ? "\\u%04x" : "\\%03o", c);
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

// Writes *value only on success, so a caller's default survives a false. "0001750 " gives 1*512 +
// 7*64 + 5*8 = 1000.
bool NumericId(const std::string &text, uint64_t *value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++digits) {
        // Checked before the multiplication: above this limit v * 8 would wrap. Below it the
        // product's low three bits are zero, so adding a digit of 0 to 7 can't overflow.
        if (v > (UINT64_MAX >> 3)) return false;
        v = v * 8 + static_cast<uint64_t>(text[i] - '0');
    }
    while (i < text.size() && text[i] == ' ') ++i;
    // Refuses empty or blank text and any leftover character, as in "12a" or "18".
    if (digits == 0 || i != text.size()) return false;
    *value = v;
    return true;
}

std::string OwnerText(const std::string &text, bool isId) {
    uint64_t id = 0;
    // An id field that doesn't parse falls through and is shown as text.
    if (isId && NumericId(text, &id)) return std::to_string(id);
    return Escaped(text);
}

std::string LocatorText(const Record &r) {
    return std::to_string(r.pos) + ":" + std::to_string(r.offset);
}

std::string JsonLine(const std::string &archive, const Record &r) {
    // The value is built before the call even when has is false, so each expression passed in must
    // be able to run for a record that lacks the field.
    auto orNull = [](bool has, const std::string &value) { return has ? value : std::string("null"); };
    const bool tarFields = r.hasSize; // a single compressed file has only name and locator
    uint64_t uid = 0, gid = 0;
    // Owner stays the raw field text. The decimal uid is an extra key, left out, not null, when
    // the field isn't an octal id.
    const bool hasUid = tarFields && r.ownerIsId && NumericId(r.owner, &uid);
    const bool hasGid = tarFields && r.groupIsId && NumericId(r.group, &gid);
    std::string line = "{\"archive\":" + JsonString(archive) + ",\"record\":" + std::to_string(r.number) +
                       ",\"name\":" + JsonString(r.name) +
                       ",\"size\":" + orNull(r.hasSize, std::to_string(r.size)) +
                       ",\"mtime\":" + orNull(r.hasDate, JsonString(roroz::host::DosToIso8601(r.dosDateTime))) +
                       ",\"owner\":" + orNull(tarFields, JsonString(r.owner)) +
                       ",\"group\":" + orNull(tarFields, JsonString(r.group));
    if (hasUid) line += ",\"uid\":" + std::to_string(uid);
    if (hasGid) line += ",\"gid\":" + std::to_string(gid);
    line += ",\"locator\":" + orNull(r.hasLocator, JsonString(LocatorText(r))) + "}\n";
    return line;
}

std::string TablePrinter::Line(const Record &r) {
    char head[16];
    std::snprintf(head, sizeof head, "%4u ", r.number);
    if (!r.hasSize) return head + Escaped(r.name) + "\n";
    const std::string ug = OwnerText(r.owner, r.ownerIsId) + "/" + OwnerText(r.group, r.groupIsId);
    const std::string size = std::to_string(r.size);
    const size_t used = ug.size() + 1 + size.size();
    // Widening first keeps width_ - used from wrapping below zero. The column then fills exactly
    // width_: "root/root" with size 1234 uses 14 of 19, so 9 + 6 spaces + 4.
    if (used > width_) width_ = used;
    const std::string iso = roroz::host::DosToIso8601(r.dosDateTime);
    // Takes the date from characters 0 to 9 and hours and minutes from 11 to 15, skipping the
    // separator between them.
    return head + ug + std::string(width_ - used + 1, ' ') + size + " " + iso.substr(0, 10) + " " +
           iso.substr(11, 5) + " " + Escaped(r.name) + "\n";
}

} // namespace roroz::tool
