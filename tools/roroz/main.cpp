// roroz: lists, prints and extracts tar archives and compress (.Z) files
// through the roroz_edo.so filter module, driven by the reference host.

#include <cstdio>

#include <unistd.h>

#include "session.h"
#include "commands.h"
#include "options.h"
#include "signals.h"

#ifndef ROROZ_VERSION
// A build that defines ROROZ_VERSION itself keeps its own value; this one only fills the gap.
#define ROROZ_VERSION "unknown"
#endif

using namespace roroz::tool;
using namespace roroz::host;

namespace {

int PrintVersion(const Module &m) {
    const ModuleFacts f = DescribeModule(m);
    std::printf("roroz %s\n", ROROZ_VERSION);
    std::printf("module: %s\n", m.path.c_str());
    std::printf("module version: %s\n", f.marker.empty() ? "(none)" : f.marker.c_str());
    std::printf("module built: %s %s\n", f.buildDate.c_str(), f.buildTime.c_str());
    for (const KindRecord &k : f.kinds)
        std::printf("file kind %u: %s (class %u)\n", k.fileKind, k.typeName.c_str(), k.kindClass);
    std::printf("sizes: position record %u, instance data %u, tables %u bytes\n", f.saveDataSize,
                f.dataAreaSize, f.zInitSize);
    return ExitOk;
}

// A name counts as a command when it has a help text. The empty name is ruled out first, because
// main passes it to HelpFor as the topic of a bare 'help'.
bool IsCommand(const std::string &command) { return !command.empty() && HelpFor(command); }

// Expects a name that passed IsCommand: whatever is neither list nor cat runs as extract, so a new
// command needs its own branch here.
int RunCommand(Context &c) {
    if (c.args.command == "list") return CommandList(c);
    if (c.args.command == "cat") return CommandCat(c);
    return CommandExtract(c);
}

} // namespace

int main(int argc, char **argv) {
    // Declared before the context, so it is destroyed after it, on every return from main.
    const SignalThread signals;
    Context c;
    if (const std::string e = Parse(argc, argv, &c.args); !e.empty())
        return Usage(e, IsCommand(c.args.command) ? c.args.command.c_str() : nullptr);
    Args &args = c.args;
    // Answered before the module is loaded, so help works without one. 'help cat' and 'cat --help'
    // both give the topic "cat"; a lone '--help' gives the empty topic.
    if (args.command == "help" || args.help) {
        const std::string topic = args.command == "help" ? (args.operands.empty() ? "" : args.operands[0])
                                                         : args.command;
        const char *h = HelpFor(topic);
        if (!h) return Usage("no command '" + topic + "'", nullptr);
        std::fputs(h, stdout);
        return ExitOk;
    }
    if (args.version && !args.command.empty()) return Usage("--version takes no command", nullptr);
    if (args.command.empty() && !args.version) return Usage("no command given", nullptr);
    if (!args.version && !IsCommand(args.command)) return Usage("no command '" + args.command + "'", nullptr);
    // From here on there is either --version without a command or a known command.
    if (!args.kind.empty() && !ParseKind(args.kind, &c.kind))
        return Usage("'" + args.kind + "' is not a file kind (tar, compress or a number)", nullptr);
    if (!args.charset.empty() && !ParseCharset(args.charset, &c.charSet))
        return Usage("'" + args.charset + "' is not a character set", nullptr);

    std::string error;
    c.module = LoadModule(args.module, &error);
    if (!c.module) {
        Error("", error);
        return ExitUsage;
    }
    // Comes after loading, since the facts printed are read from the module.
    if (args.version) return PrintVersion(*c.module);

    // Depends on standard error alone: redirecting standard output does not turn progress off.
    c.progress = !args.quiet && isatty(STDERR_FILENO);
    SetProgressShown(c.progress);

    const int status = RunCommand(c);
    if (!interrupted) return status;
    // However far the run had come, an interrupted run says so.
    if (!InterruptReported()) Error("", "interrupted");
    return InterruptedStatus();
}
