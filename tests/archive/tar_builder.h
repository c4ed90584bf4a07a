// Crafted tar archives for tests: 512-byte headers with checksums, GNU
// long names, ustar or old-style magic.
#ifndef ROROZ_TAR_BUILDER_H
#define ROROZ_TAR_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace archive_test {

using Bytes = std::vector<uint8_t>;

// One entry of a crafted archive.
struct Entry {
    // The default arguments let a test write {"a.txt", "hello"} and set the remaining fields by
    // name afterwards.
    Entry(std::string n = "", std::string d = "") : name(std::move(n)), data(std::move(d)) {}
    std::string name;
    std::string data;
    char type = '0';
    uint32_t mtime = 1234567890;
    std::string prefix;          // ustar prefix field
    std::string longName;        // emitted as a "././@LongLink" header first
    // A non-empty value needs at least 12 bytes, because exactly 12 are copied. The body still
    // follows data, so the size stated may differ from the bytes present.
    std::string sizeField;       // raw 12 bytes instead of the octal size
    std::string uname = "alice", gname = "staff";
};

// A tar archive of 512-byte blocks; ustar magic or the old-style "ustar  ".
inline Bytes Tar(const std::vector<Entry> &entries, bool ustar = true, int endBlocks = 2) {
    Bytes out;
    auto header = [&](const std::string &name, const std::string &prefix, char type, uint64_t size,
                      uint32_t mtime, const std::string &sizeField, const Entry &e) {
        Bytes b(512, 0);
        // A name of 100 bytes or more fills the field and leaves no terminator, as tar allows.
        std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 100));
        std::memcpy(b.data() + 100, "0000644", 7);
        std::memcpy(b.data() + 108, "0001750", 7);
        std::memcpy(b.data() + 116, "0000024", 7);
        if (sizeField.empty())
            std::snprintf(reinterpret_cast<char *>(b.data()) + 124, 12, "%011llo",
                          static_cast<unsigned long long>(size));
        else
            std::memcpy(b.data() + 124, sizeField.data(), 12);
        std::snprintf(reinterpret_cast<char *>(b.data()) + 136, 12, "%011o", mtime);
        b[156] = static_cast<uint8_t>(type);
        // The literal is split because "\000" would be read as one octal escape. Both forms fill 8
        // bytes, the second with its own terminator.
        std::memcpy(b.data() + 257, ustar ? "ustar\0" "00" : "ustar  ", 8);
        std::memcpy(b.data() + 265, e.uname.data(), std::min<size_t>(e.uname.size(), 32));
        std::memcpy(b.data() + 297, e.gname.data(), std::min<size_t>(e.gname.size(), 32));
        std::memcpy(b.data() + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
        // The checksum counts its own field as eight spaces, so this must come after the other
        // fields and before the sum.
        std::memset(b.data() + 148, ' ', 8);
        uint32_t sum = 0;
        for (uint8_t x : b) sum += x;
        // Six octal digits always suffice, since 512 * 255 is 0377000. The terminator lands on
        // byte 154 and the space goes after it.
        std::snprintf(reinterpret_cast<char *>(b.data()) + 148, 8, "%06o", sum);
        b[155] = ' ';
        out.insert(out.end(), b.begin(), b.end());
    };
    auto body = [&](const std::string &data) {
        out.insert(out.end(), data.begin(), data.end());
        // Rounds up to a whole block: a 5-byte body after one header takes 517 bytes to 1024,
        // while an empty body adds nothing.
        out.resize((out.size() + 511) / 512 * 512, 0);
    };
    for (const Entry &e : entries) {
        if (!e.longName.empty()) {
            // The stated size includes the terminating zero. The entry's own header follows this
            // body, with name cut to 100 bytes as usual.
            const std::string text = e.longName + std::string(1, '\0');
            header("././@LongLink", "", 'L', text.size(), 0, "", e);
            body(text);
        }
        header(e.name, e.prefix, e.type, e.data.size(), e.mtime, e.sizeField, e);
        body(e.data);
    }
    // Passing 0 for endBlocks leaves the archive without its end marker.
    out.resize(out.size() + 512 * static_cast<size_t>(endBlocks), 0);
    return out;
}

} // namespace archive_test

#endif // ROROZ_TAR_BUILDER_H
