// Lists an archive through the installed module and reference host.
#include <roroz/roroz_host.h>

#include <cstdio>

// Loads the module, opens the archive named by the sole argument and prints its records; exit code
// 2 means wrong usage.
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    std::string error;
    auto module = roroz::host::LoadModule(MODULE_PATH, &error);
    if (!module) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto stream = roroz::host::FileStream(argv[1]);
    if (!stream) return 1;
    // Declared after the module and stream it uses, so it is destroyed before them.
    roroz::host::Session session(*module);
    if (session.Open(stream->get(), RorozKindCompress) != 0) return 1;
    session.Section();
    auto result = session.ListAll();
    for (const auto &r : session.records()) std::printf("%s %llu\n", r.name.c_str(), (unsigned long long)r.size);
    // Records gathered before a listing failure are still printed; only the exit code tells.
    return result.result;
}
