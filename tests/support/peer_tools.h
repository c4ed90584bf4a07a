// Test-only access to the fixture directory and to the peer tools on this machine
// (compress, gzip, tar, bsdtar), so tests can compare with them in the same run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace roroz_test {

// Path of a file under tests/data (ROROZ_TEST_DATA_DIR, set by the build).
std::string FixturePath(const std::string &relative);
// Whole file contents; empty when the file cannot be opened (`opened`, when
// given, tells the two empties apart).
std::vector<uint8_t> ReadFile(const std::string &path, bool *opened = nullptr);
// A fixture's contents; throws std::runtime_error if it cannot be opened.
std::vector<uint8_t> ReadFixture(const std::string &relative);

// True when `name` is an executable found on PATH.
bool HaveTool(const std::string &name);
// In a test: skips it when the peer `program` is not installed.
#define ROROZ_NEED_PEER(program)                                                                 \
    do {                                                                                         \
        if (!roroz_test::HaveTool(program)) GTEST_SKIP() << (program) << " is not installed"; \
    } while (0)

// Runs a shell command with `input` on its standard input and returns its standard
// output; `exitCode` gets the command's exit status (-1 if it could not be run).
std::vector<uint8_t> RunFilter(const std::string &command, const std::vector<uint8_t> &input, int *exitCode = nullptr);

// SHA-256 of a byte string, as 64 lowercase hex digits.
std::string Sha256Hex(const std::vector<uint8_t> &data);

// One line of tests/data/zcontents.txt: a .Z fixture and what it decompresses to.
struct ZFixture {
    std::string file;   // relative to tests/data
    uint64_t length;    // decompressed bytes
    std::string sha256; // of the decompressed bytes
    std::string source; // what was compressed
};
std::vector<ZFixture> ZFixtures();

} // namespace roroz_test
