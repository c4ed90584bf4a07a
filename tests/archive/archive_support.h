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
#include "roroz/roroz_host.h"
#include "roroz_host_testing.h"
#include "test_module.h"
#include "tar_writer.h"

namespace archive_test {

using roroz::host::Module;
using roroz::host::Session;
using roroz::host::TestSession;
using Bytes = std::vector<uint8_t>;
using Entry = roroz_test::TarEntry;
using roroz_test::Tar;

inline Module &Mod() { return roroz_test::TestModule(); }


inline Bytes ToBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

using roroz_test::ReadFile;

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
    TestSession s{Mod()};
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
