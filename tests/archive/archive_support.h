// Helpers of the host-level archive tests: the loaded module, crafted tar
// archives, and runs of the peer tools.
#ifndef ROROZ_ARCHIVE_SUPPORT_H
#define ROROZ_ARCHIVE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "roroz/hostutil.h"
#include "roroz_host.h"

namespace archive_test {

using roroz::host::Module;
using roroz::host::Session;
using Bytes = std::vector<uint8_t>;

inline Module &Mod() {
    static std::unique_ptr<Module> m = [] {
        std::string error;
        auto loaded = roroz::host::LoadModule(ROROZ_MODULE_PATH, &error);
        if (!loaded) {
            std::fprintf(stderr, "cannot load module: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return *m;
}

inline Bytes ToBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// One entry of a crafted archive.
struct Entry {
    Entry(std::string n = "", std::string d = "") : name(std::move(n)), data(std::move(d)) {}
    std::string name;
    std::string data;
    char type = '0';
    uint32_t mtime = 1234567890;
    std::string prefix;          // ustar prefix field
    std::string longName;        // emitted as a "././@LongLink" header first
    std::string sizeField;       // raw 12 bytes instead of the octal size
    std::string uname = "alice", gname = "staff";
};

// A tar archive of 512-byte blocks; ustar magic or the old-style "ustar  ".
inline Bytes Tar(const std::vector<Entry> &entries, bool ustar = true, int endBlocks = 2) {
    Bytes out;
    auto header = [&](const std::string &name, const std::string &prefix, char type, uint64_t size,
                      uint32_t mtime, const std::string &sizeField, const Entry &e) {
        Bytes b(512, 0);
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
        std::memcpy(b.data() + 257, ustar ? "ustar\0" "00" : "ustar  ", 8);
        std::memcpy(b.data() + 265, e.uname.data(), std::min<size_t>(e.uname.size(), 32));
        std::memcpy(b.data() + 297, e.gname.data(), std::min<size_t>(e.gname.size(), 32));
        std::memcpy(b.data() + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
        std::memset(b.data() + 148, ' ', 8);
        uint32_t sum = 0;
        for (uint8_t x : b) sum += x;
        std::snprintf(reinterpret_cast<char *>(b.data()) + 148, 8, "%06o", sum);
        b[155] = ' ';
        out.insert(out.end(), b.begin(), b.end());
    };
    auto body = [&](const std::string &data) {
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 511) / 512 * 512, 0);
    };
    for (const Entry &e : entries) {
        if (!e.longName.empty()) {
            const std::string text = e.longName + std::string(1, '\0');
            header("././@LongLink", "", 'L', text.size(), 0, "", e);
            body(text);
        }
        header(e.name, e.prefix, e.type, e.data.size(), e.mtime, e.sizeField, e);
        body(e.data);
    }
    out.resize(out.size() + 512 * static_cast<size_t>(endBlocks), 0);
    return out;
}

inline bool HaveTool(const char *tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its stdout.
inline Bytes Shell(const std::string &cmd) {
    Bytes out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

inline Bytes ReadFile(const std::string &path) { return Shell("cat '" + path + "'"); }

inline void WriteFile(const std::string &path, const Bytes &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Compresses with compress -b bits (block mode).
inline Bytes Compress(const Bytes &data, int bits = 16) {
    char path[] = "/tmp/roroz-arch-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE *f = fdopen(fd, "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    Bytes z = Shell("compress -c -b " + std::to_string(bits) + " < " + path);
    std::remove(path);
    return z;
}

// A session over bytes in memory, opened as `kind`.
struct Opened {
    std::unique_ptr<roroz::host::Stream> stream;
    Session s{Mod()};
    int32_t openResult = -1;
    Opened(const Bytes &bytes, uint32_t kind, const std::string &name = "archive") {
        stream = roroz::host::MemoryStream(bytes, name);
        openResult = s.Open(stream->get(), kind);
    }
};

inline std::vector<std::string> Names(const std::vector<roroz::host::Record> &records) {
    std::vector<std::string> v;
    for (const auto &r : records) v.push_back(r.name);
    return v;
}

} // namespace archive_test

#endif // ROROZ_ARCHIVE_SUPPORT_H
