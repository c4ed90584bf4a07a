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
#include "tar_writer.h"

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

// Runs a shell command; its exit status, or -1 when it did not exit.
inline int Shell(const std::string &command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace roroz_test

#endif // ROROZ_TEST_UTIL_H
