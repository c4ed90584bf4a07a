// Parsing the command line, and the texts of --help.

#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "roroz/hostutil.h"
#include "roroz/roroz_host.h"
#include "signals.h"

namespace roroz::tool {

namespace {

// HelpFor hands this out for an empty command. The exit statuses 0, 1, 2 and 130 near its end are
// the values of Exit in options.h, so the two change together.
const char *const MainHelp =
    "Usage: roroz [--module PATH] COMMAND [OPTION...] ARCHIVE...\n"
    "List, print and extract tar archives and compress (.Z) files, a tar inside\n"
    "a .Z included, through the roroz_edo.so filter module. ARCHIVE '-' is the\n"
    "standard input; input that cannot seek (a pipe) is first copied to a\n"
    "temporary file, once its first block shows a tar archive or compress file.\n"
    "\n"
    "Commands:\n"
    "  list ARCHIVE...                  one line per regular file (--json: JSON lines)\n"
    "  cat ARCHIVE RECORD|--name PATTERN|--locator POS:OFFSET\n"
    "                                   write one entry's bytes to stdout or -o FILE\n"
    "  extract ARCHIVE [-C DIR] [--overwrite] [--strip-components N] [PATTERN...]\n"
    "                                   write the regular files under DIR\n"
    "  help [COMMAND]                   show help\n"
    "\n"
    "Options for every command:\n"
    "  --kind KIND        read as 'tar', 'compress' or a file kind number (--version\n"
    "                     lists them) instead of detecting\n"
    "  --charset SET      character set of the names: utf-8 (default), latin1, sjis,\n"
    "                     gbk, big5, utf-16, or a number\n"
    "  -q, --quiet        no progress line (shown only when stderr is a terminal)\n"
    "  --module PATH      the filter module to load (default: ROROZ_MODULE, or the one\n"
    "                     installed with roroz)\n"
    "  -h, --help         help for the command\n"
    "  -V, --version      what the module reports (alone, without a command)\n"
    "\n"
    "Options of one command (more in 'roroz help COMMAND'):\n"
    "  --json                   list: one JSON object per record\n"
    "  --name PATTERN           cat: the first entry whose path matches PATTERN\n"
    "  --locator POS:OFFSET     cat: the entry at a position 'list --json' shows\n"
    "  -o, --output FILE        cat: write to FILE instead of standard output\n"
    "  -C, --directory DIR      extract: write under DIR\n"
    "  --overwrite              extract: replace existing files\n"
    "  --strip-components N     extract: drop the first N parts of each name\n"
    "\n"
    "Limits: only regular files are listed and extracted; directories, links,\n"
    "devices, modes and owners are not restored. Times are kept in 2-second steps\n"
    "and from 1980 on (earlier times read 1980-01-01). Entries that start past\n"
    "4 GiB of the data are listed but cannot be extracted.\n"
    "\n"
    "Exit status: 0 success, 1 a damaged archive or an entry that could not be\n"
    "extracted, 2 usage errors and files that cannot be opened; ended by a signal\n"
    "(SIGINT, SIGTERM, SIGHUP, SIGQUIT), 128 and its number: 130 for Ctrl-C, 143\n"
    "for SIGTERM. An interrupted run leaves no partial file.\n";

// The keys listed here are the ones JsonLine writes, and the '-' for null is what
// TablePrinter::Line prints, so a change to either output needs a change here.
const char *const ListHelp =
    "Usage: roroz list [--json] [OPTION...] ARCHIVE...\n"
    "Print one line per regular file of each archive as it is read, as 'tar -tv'\n"
    "does in UTC: record number, owner/group (names, or numeric ids in decimal),\n"
    "size, date and time, name. Several archives are each headed by their name.\n"
    "\n"
    "  --json             one JSON object per line and record: archive, record, name,\n"
    "                     size, mtime (ISO 8601 UTC), owner and group (the names,\n"
    "                     where the archive gives names: ustar and pax), uid and gid\n"
    "                     (the numeric ids, where it gives those: old-style and GNU\n"
    "                     archives), locator (POS:OFFSET); every key in every\n"
    "                     record, null where the archive does not give the value.\n"
    "                     The table shows the same values, '-' for null\n"
    "  --kind KIND, --charset SET, -q, --module PATH: see 'roroz --help'\n";

const char *const CatHelp =
    "Usage: roroz cat ARCHIVE (RECORD | --name PATTERN | --locator POS:OFFSET)\n"
    "                 [-o FILE]\n"
    "Write the bytes of one entry to standard output or to FILE. RECORD is the\n"
    "number 'roroz list' shows; --name picks the first entry whose path matches\n"
    "the shell wildcard PATTERN and reads no further, as 'tar -xOf ARCHIVE NAME\n"
    "--occurrence' does; --locator takes the position 'roroz list --json' shows,\n"
    "without listing.\n"
    "\n"
    "  -o, --output FILE  write to FILE ('-': standard output). A new file or a\n"
    "                     plain file appears only once the whole entry is read, with\n"
    "                     the mode of the file it replaces; a device, a FIFO or a\n"
    "                     file with several links is written in place\n"
    "  -q, --quiet        no progress line\n"
    "  --kind KIND, --charset SET, --module PATH: see 'roroz --help'\n";

const char *const ExtractHelp =
    "Usage: roroz extract ARCHIVE [-C DIR] [--overwrite] [--strip-components N]\n"
    "                     [PATTERN...]\n"
    "Write the regular files of the archive (all, or those matching a PATTERN and\n"
    "the files under matching directories; shell wildcards as 'tar --wildcards')\n"
    "below DIR in one pass over the archive, creating directories as needed, with\n"
    "the modification times the archive records. Directories, links, modes and\n"
    "owners are not restored.\n"
    "\n"
    "Safe by default: names that are absolute, have a '..' component or hold a\n"
    "NUL character are refused (not stripped) with a warning; nothing is written\n"
    "through a symbolic link or outside DIR; an existing file is kept unless\n"
    "--overwrite. A file appears only once all of its bytes were read: an\n"
    "interrupted or damaged entry leaves nothing behind.\n"
    "\n"
    "  -C, --directory DIR      extract under DIR (default: the current directory)\n"
    "  --overwrite              replace existing files (a symbolic link is replaced,\n"
    "                           never followed)\n"
    "  --strip-components N     drop the first N parts of each name; names with no\n"
    "                           more parts are passed over\n"
    "  -q, --quiet              no progress line\n"
    "  --kind KIND, --charset SET, --module PATH: see 'roroz --help'\n";

// One row per option. Exactly one of value and flag is set: Parse tests only value and, when that
// is null, goes through flag unchecked, so a row with both null would crash. A shortName of 0
// means there is only the long form.
struct OptionSpec {
    const char *longName;
    char shortName;
    std::string Args::*value; // null: a flag
    bool Args::*flag;
};

// Both Parse and OptionNames walk this table, so a new row is accepted and reported at once, while
// the help texts above are edited by hand. Names and letters must stay unique: the searches in
// Parse do not stop at the first hit, so a later duplicate would win.
const OptionSpec Options[] = {
    {"module", 0, &Args::module, nullptr},     {"kind", 0, &Args::kind, nullptr},
    {"charset", 0, &Args::charset, nullptr},   {"output", 'o', &Args::output, nullptr},
    {"directory", 'C', &Args::directory, nullptr}, {"name", 0, &Args::name, nullptr},
    {"locator", 0, &Args::locator, nullptr},   {"strip-components", 0, &Args::strip, nullptr},
    {"json", 0, nullptr, &Args::json},         {"quiet", 'q', nullptr, &Args::quiet},
    {"overwrite", 0, nullptr, &Args::overwrite}, {"help", 'h', nullptr, &Args::help},
    {"version", 'V', nullptr, &Args::version},
};

} // namespace

std::vector<std::string> OptionNames() {
    std::vector<std::string> names;
    for (const OptionSpec &o : Options) names.push_back(o.longName);
    return names;
}

// Goes through the arguments once and writes into *a as it goes, so after an error *a holds what
// came before it. Values are stored as text and not checked here; the Parse functions below
// convert some of them. Example: 'cat a.tar 3 -ofile' gives the command 'cat', the operands
// 'a.tar' and '3', and the output 'file'.
std::string Parse(int argc, char **argv, Args *a) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone '-' is an operand: the standard input.
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            // The first plain argument is the command, wherever it stands among the options; later
            // ones are operands. After '--' the command has had its chance, so everything goes to
            // the operands.
            if (a->command.empty() && !optionsDone) a->command = arg;
            else a->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            // With no command yet, the argument after '--' becomes the command even if it starts
            // with '-'. In '-- cat -x' the command is 'cat' and '-x' an operand.
            if (a->command.empty() && i + 1 < argc) a->command = argv[++i];
            continue;
        }
        const OptionSpec *match = nullptr;
        std::string inlineValue;
        // Kept apart from inlineValue because an empty value can be given on purpose: '--name='
        // sets an empty name, and without this flag the next argument would be swallowed as the
        // value.
        bool hasInline = false;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            // Only the first '=' splits, so '--name=a=b' gives the name option the value 'a=b'.
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                hasInline = true;
                name.resize(eq);
            }
            // The whole name has to match; a shortened form such as '--over' is an unknown option.
            for (const OptionSpec &o : Options)
                if (name == o.longName) match = &o;
        } else {
            for (const OptionSpec &o : Options)
                if (o.shortName && arg[1] == o.shortName) match = &o;
            // What follows the letter is its value, as in '-ofile'. Flags cannot be bundled: '-qh'
            // matches 'q', which has no value, and is refused as a whole.
            if (match && arg.size() > 2) {
                if (!match->value) return "unknown option '" + arg + "'";
                inlineValue = arg.substr(2);
                hasInline = true;
            }
        }
        if (!match) return "unknown option '" + arg + "'";
        if (!match->value) {
            // Only the long form gets here with an inline value, such as '--json=1', since a short
            // flag with text behind it was refused above.
            if (hasInline) return "option '--" + std::string(match->longName) + "' takes no value";
            a->*(match->flag) = true;
            continue;
        }
        // The next argument is taken whatever it looks like. That lets '-o -' name the standard
        // output, and it also means '-o -q' sets the output to '-q' and leaves quiet unset.
        if (!hasInline) {
            if (i + 1 >= argc) return "option '" + arg + "' needs a value";
            inlineValue = argv[++i];
        }
        // A repeated option overwrites the earlier value, so the last one counts.
        a->*(match->value) = inlineValue;
    }
    return "";
}

// Accepts only a text that is a number from its first character to its last, and leaves *value
// alone on failure. The digit test comes first because strtoull itself skips leading spaces and
// takes a sign: '-1' would come back as the largest 64-bit value.
bool ParseNumber(const std::string &text, uint64_t *value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    char *end = nullptr;
    // Base 0 reads the prefix: '0x10' is 16 and '010' is 8. '08' fails, because reading stops at
    // the '8' and *end is then not the terminator.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

// The names are matched in exact case, unlike those in ParseCharset. A number is checked only for
// its range here, not for being a kind that exists.
bool ParseKind(const std::string &text, uint32_t *kind) {
    using namespace roroz::host;
    if (text == "tar") *kind = RorozKindTar;
    else if (text == "compress" || text == "Z") *kind = RorozKindCompress;
    else {
        uint64_t v = 0;
        // The range is tested before the cast, which would otherwise turn 4294967296 into 0.
        if (!ParseNumber(text, &v) || v > UINT32_MAX) return false;
        *kind = static_cast<uint32_t>(v);
    }
    return true;
}

// Takes its text by value so that it can lower the case in place: 'UTF-8' and 'Shift_JIS' match
// the table. A number survives this, as '0X10' and '0x10' read the same.
bool ParseCharset(std::string text, uint32_t *charSet) {
    // The lambda takes an unsigned char because tolower is undefined for the negative values a
    // plain char may have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const struct {
        const char *name;
        uint32_t value;
    } names[] = {{"utf-8", CharSetUtf8},         {"utf8", CharSetUtf8},
                 {"latin1", HostCharSetLatin1},  {"latin-1", HostCharSetLatin1},
                 {"iso-8859-1", HostCharSetLatin1}, {"sjis", HostCharSetDbcsJis},
                 {"shift-jis", HostCharSetDbcsJis}, {"shift_jis", HostCharSetDbcsJis},
                 {"gbk", HostCharSetDbcsGbk},    {"big5", HostCharSetDbcsBig5},
                 {"utf-16", CharSetWide16},      {"utf16", CharSetWide16}};
    for (const auto &n : names)
        if (text == n.name) {
            *charSet = n.value;
            return true;
        }
    uint64_t v = 0;
    // Zero is refused here, while ParseKind lets it through.
    if (!ParseNumber(text, &v) || v == 0 || v > UINT32_MAX) return false;
    *charSet = static_cast<uint32_t>(v);
    return true;
}

// Reads back what LocatorText writes: '512:7' gives 512 and 7. Both outputs are set only when both
// halves are good. LocatorText writes plain decimals without leading zeros, so the base 0 of
// ParseNumber cannot take them for octal.
bool ParseLocator(const std::string &text, uint32_t *pos, uint32_t *offset) {
    const size_t colon = text.find(':');
    uint64_t p = 0, o = 0;
    // The test for a missing colon has to come first: npos + 1 wraps to 0, so '5' would otherwise
    // be read as 5:5. A second colon stays in the right half and makes ParseNumber fail.
    if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), &p) ||
        !ParseNumber(text.substr(colon + 1), &o) || p > UINT32_MAX || o > UINT32_MAX)
        return false;
    *pos = static_cast<uint32_t>(p);
    *offset = static_cast<uint32_t>(o);
    return true;
}

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char *HelpFor(const std::string &command) {
    if (command.empty()) return MainHelp;
    if (command == "list") return ListHelp;
    if (command == "cat") return CatHelp;
    if (command == "extract") return ExtractHelp;
    return nullptr;
}

// A message that ends in 'interrupted', such as the one ListTable sets, also calls
// NoteInterruptReported. The wording is therefore part of the logic, and rewording such a message
// drops that call.
void Error(const std::string &archive, const std::string &message) {
    static const std::string interruptLine = "interrupted";
    // The length test guards the subtraction below, which would wrap for a message shorter than 11
    // characters and make compare throw.
    if (message.size() >= interruptLine.size() &&
        message.compare(message.size() - interruptLine.size(), interruptLine.size(), interruptLine) == 0)
        NoteInterruptReported();
    // Names and messages go in as arguments, not as the format, so a '%' in a file name prints as
    // it is.
    if (archive.empty()) std::fprintf(stderr, "roroz: %s\n", message.c_str());
    else std::fprintf(stderr, "roroz: %s: %s\n", archive.c_str(), message.c_str());
}

// A null command gives "Try 'roroz --help'.", and "cat" gives "Try 'roroz cat --help'.".
int Usage(const std::string &message, const char *command) {
    Error("", message);
    std::fprintf(stderr, "Try 'roroz %s%s--help'.\n", command ? command : "", command ? " " : "");
    return ExitUsage;
}

} // namespace roroz::tool
