// Small helpers shared by the host and tool tests: scratch directories,
// files, running peers and the tool.
#ifndef ROROZ_TEST_UTIL_H
#define ROROZ_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "peer_tools.h"

namespace roroz_test {

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/roroz-test-XXXXXX";
        path_ = mkdtemp(&tmpl[0]) ? tmpl : "";
    }
    ~ScratchDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One ustar member (header and padded data) with a correct checksum; names
// up to 100 bytes. Crafted names are the point: no checks here.
inline std::string TarMember(const std::string &name, const std::string &data, char type = '0',
                             unsigned long mtime = 1714566896) {
    std::string h(512, '\0');
    auto put = [&h](size_t at, const std::string &v) { h.replace(at, v.size(), v); };
    auto octal = [](unsigned long v, int width) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*lo", width, v);
        return std::string(buf);
    };
    put(0, name.substr(0, 100));
    put(100, octal(0644, 7));
    put(108, octal(1000, 7));
    put(116, octal(50, 7));
    put(124, octal(data.size(), 11));
    put(136, octal(mtime, 11));
    h[156] = type;
    put(257, std::string("ustar\0" "00", 8));
    put(265, "alice");
    put(297, "staff");
    put(148, std::string(8, ' '));
    unsigned long sum = 0;
    for (unsigned char c : h) sum += c;
    put(148, octal(sum, 6));
    h[154] = '\0';
    std::string padded = data;
    padded.resize((data.size() + 511) / 512 * 512, '\0');
    return h + padded;
}

inline std::string TarEnd() { return std::string(1024, '\0'); }

// Runs a shell command; its exit status, or -1 when it did not exit.
inline int Shell(const std::string &command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the program can be found on PATH.
inline bool HavePeer(const std::string &program) {
    return Shell("command -v " + program + " >/dev/null 2>&1") == 0;
}

} // namespace roroz_test

#define ROROZ_NEED_PEER(program)                                                          \
    do {                                                                                  \
        if (!roroz_test::HavePeer(program)) GTEST_SKIP() << program " is not installed"; \
    } while (0)

#endif // ROROZ_TEST_UTIL_H
