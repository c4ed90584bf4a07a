// Test-only fixture access, peer tool runner and SHA-256 (see peer_tools.h).
#include "peer_tools.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#ifndef ROROZ_TEST_DATA_DIR
// Used when the build defines no directory. Being relative, it finds the fixtures only if the
// tests run from the directory that holds tests/.
#define ROROZ_TEST_DATA_DIR "tests/data"
#endif

namespace roroz_test {

std::string FixturePath(const std::string &relative) { return std::string(ROROZ_TEST_DATA_DIR) + "/" + relative; }

std::vector<uint8_t> ReadFile(const std::string &path, bool *opened) {
    std::ifstream f(path, std::ios::binary);
    if (opened) *opened = static_cast<bool>(f);
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadFixture(const std::string &relative) {
    const std::string path = FixturePath(relative);
    bool opened = false;
    std::vector<uint8_t> bytes = ReadFile(path, &opened);
    // An existing fixture of zero bytes is returned as it is; only a failed open throws.
    if (!opened) throw std::runtime_error("cannot read " + path);
    return bytes;
}

bool HaveTool(const std::string &name) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH element stands for the current directory, so with "/bin::/usr/bin" the
        // name tar is tried as /bin/tar, ./tar and /usr/bin/tar.
        std::string p = (dir.empty() ? "." : dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::vector<uint8_t> RunFilter(const std::string &command, const std::vector<uint8_t> &input, int *exitCode) {
    // The input goes through a file so that a large output cannot block a large input.
    char name[] = "/tmp/roroz-peer-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so the name has to be a writable array. Afterwards it
    // holds the real path, which the redirection and unlink below both use.
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    size_t done = 0;
    while (done < input.size()) {
        ssize_t w = write(fd, input.data() + done, input.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    close(fd);
    // The redirection is appended as text, so it binds to the last command in the string; in a
    // pipeline that would not be the first stage.
    std::string cmd = command + " < " + name;
    std::vector<uint8_t> out;
    // Only standard output is captured. Error output goes wherever the test's own goes unless the
    // command redirects it.
    FILE *p = popen(cmd.c_str(), "r");
    int status = -1;
    if (p) {
        char buf[65536];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + got);
        status = pclose(p);
    }
    unlink(name);
    // pclose gives a wait status, not an exit code: a command that exits with 2 yields 2 here,
    // while one killed by a signal yields -1, as does a failed popen.
    if (exitCode) *exitCode = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return out;
}

namespace {
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
// n must lie in 1 to 31, since a shift by 32 is undefined for a 32-bit value. The callers below
// use 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
} // namespace

std::string Sha256Hex(const std::vector<uint8_t> &data) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<uint8_t> m(data);
    uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    // Pads to 56 bytes past a block boundary, leaving 8 for the bit length. Three bytes become 1 +
    // 52 zeros + 8 more, one block of 64; 56 bytes leave no room for the length after the marker
    // and grow to 128.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const uint8_t *q = &m[off + 4 * static_cast<size_t>(i)];
            w[i] = (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
        }
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Each variable takes its neighbour's old value, so the order matters: assigning a
            // before b, for example, would lose the old a.
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding to the previous state instead of replacing it chains the blocks together. The
        // sums wrap modulo 2^32, as the algorithm requires.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
    static const char *hex = "0123456789abcdef";
    std::string s;
    for (uint32_t v : h)
        for (int i = 28; i >= 0; i -= 4) s += hex[(v >> i) & 0xF];
    return s;
}

std::vector<ZFixture> ZFixtures() {
    std::ifstream f(FixturePath("zcontents.txt"));
    // Throws rather than returning an empty list, because a test that loops over the fixtures
    // would otherwise pass without checking anything.
    if (!f) throw std::runtime_error("cannot read zcontents.txt");
    std::vector<ZFixture> v;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        ZFixture z;
        in >> z.file >> z.length >> z.sha256;
        // Takes the rest of the line, so the source description may contain spaces; the separator
        // left in front of it is stripped next.
        std::getline(in, z.source);
        size_t s = z.source.find_first_not_of(' ');
        z.source = s == std::string::npos ? "" : z.source.substr(s);
        v.push_back(z);
    }
    return v;
}

} // namespace roroz_test
