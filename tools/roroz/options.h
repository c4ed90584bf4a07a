// The command line: options, their values, the help texts and messages.
#ifndef ROROZ_TOOL_OPTIONS_H
#define ROROZ_TOOL_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace roroz::tool {

enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitInterrupted = 130 };

struct Args {
    std::string command;
    std::vector<std::string> operands;
    std::string module, kind, charset, output, directory = ".", name, locator, strip;
    bool json = false, quiet = false, overwrite = false, help = false, version = false;
};

// The long names of all options, as --help must list them.
std::vector<std::string> OptionNames();

// Options may stand anywhere; '--' ends them. Returns an error text or "".
std::string Parse(int argc, char **argv, Args *a);

bool ParseNumber(const std::string &text, uint64_t *value);
bool ParseKind(const std::string &text, uint32_t *kind);
bool ParseCharset(std::string text, uint32_t *charSet);
bool ParseLocator(const std::string &text, uint32_t *pos, uint32_t *offset);

// The help of a command ("" for the main help), or null when there is no such command.
const char *HelpFor(const std::string &command);

// "roroz: ARCHIVE: MESSAGE" on stderr (without the archive when it is empty).
void Error(const std::string &archive, const std::string &message);
// A usage error: the message and where to find help; returns ExitUsage.
int Usage(const std::string &message, const char *command);

} // namespace roroz::tool

#endif
