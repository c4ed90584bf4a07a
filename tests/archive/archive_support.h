// Helpers of the host-level archive tests: the loaded module, crafted tar
// archives, and .Z streams from our own encoder.
#ifndef ROROZ_ARCHIVE_SUPPORT_H
#define ROROZ_ARCHIVE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "peer_tools.h"
#include "roroz/hostutil.h"
#include "roroz_host.h"
#include "test_module.h"
#include "tar_writer.h"

namespace archive_test {

using roroz::host::Module;
using roroz::host::Session;
using Bytes = std::vector<uint8_t>;
using Entry = roroz_test::TarEntry;
using roroz_test::Tar;

inline Module &Mod() { return roroz_test::TestModule(); }


inline Bytes ToBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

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

using roroz_test::ReadFile;

inline void WriteFile(const std::string &path, const Bytes &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Block-mode .Z of `data` at `bits`, byte for byte what compress -b bits writes
// for an input too short for it to choose a clear code.
inline Bytes Compress(const Bytes &data, int bits = 16) {
    roroz_test::EncodeOptions o;
    o.maxBits = bits;
    return roroz_test::EncodeZ(data, o);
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
