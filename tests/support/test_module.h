// The module under test, loaded once per test program through the reference
// host from ROROZ_MODULE_PATH (the built roroz_edo.so, set by the build).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "roroz/roroz_host.h"

namespace roroz_test {

inline roroz::host::Module &TestModule() {
    static std::unique_ptr<roroz::host::Module> m = [] {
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

} // namespace roroz_test
