// uartmem: read and write a target's memory over a serial line.
#include "uartmem_version.h"
#include "arguments.h"
#include "command_line.h"
#include "commands.h"
#include "output.h"
#include "progress.h"
#include "registers.h"
#include "typed.h"
#include "files.h"
#include "interrupt.h"
#include "debuginfo/model.h"
#include "image/elf.h"
#include "svd/reader.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

namespace {

// A command that Ctrl-C ended exits as the shell has one the signal ended.
int Finished(int rc)
{
    return Interrupted() ? tools::INTERRUPTED : rc;
}

struct Options {
    std::string port, svd, elf;
    bool quiet = false, json = false;
    std::int32_t window = 1;
    std::int32_t baud = 115200;
};

// The line options that a variable stands in for: the variable applies only
// when the option is given nowhere on the command line (CLI11's own envname
// would let it fill the command's copy of an option given before the
// command, and the copy bound last wins).
struct FromEnvironment {
    const char *option;
    const char *variable;
};
// A new line option with a variable is a row here (and one in the end-to-end
// table of option against variable).
constexpr FromEnvironment VARIABLES[] = {
    {"--port", "UARTMEM_PORT"},
    {"--baud", "UARTMEM_BAUD"},
    {"--svd", "UARTMEM_SVD"},
    {"--elf", "UARTMEM_ELF"},
};

// The options of the line, taken before the command or after it.
void AddLineOptions(CLI::App &app, Options &o)
{
    app.add_option("-p,--port", o.port,
                   "the serial port: COM3 on Windows; ttyUSB0, serial/by-id/..., pts/3 on "
                   "Linux (default: $UARTMEM_PORT)");
    app.add_option("-b,--baud", o.baud,
                   "the line's rate (default 115200, or $UARTMEM_BAUD); the target's UART "
                   "must run at the same")
        ->check(CLI::Range(150, 0x7FFFFFFF));
    app.add_flag("-q,--quiet", o.quiet, "no progress bar and no summary of a transfer");
    app.add_option("--svd", o.svd,
                   "the target's CMSIS-SVD file, for registers by name (default: $UARTMEM_SVD)");
    app.add_option("--elf", o.elf,
                   "the firmware's ELF file, for variables by name wherever an address is "
                   "taken (default: $UARTMEM_ELF)");
    app.add_option("-w,--window", o.window,
                   "read requests in flight for read, dump, verify and load's read-backs "
                   "(default 1; a larger one only for a target that takes requests while it "
                   "replies, with a receive buffer of 12 bytes a request)")
        ->check(CLI::Range(1, 1024));
}

std::string Variable(const char *name)
{
#ifdef _MSC_VER
    char *buffer = nullptr;
    std::size_t size = 0;
    std::string value;
    if (_dupenv_s(&buffer, &size, name) == 0 && buffer != nullptr)
        value = buffer;
    std::free(buffer);
    return value;
#else
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
#endif
}

// Each line option given neither before nor after the command takes its
// variable's value, checked as the option's would be.
void FillFromEnvironment(CLI::App &app, CLI::App &command)
{
    for (const FromEnvironment &v : VARIABLES) {
        CLI::Option *before = app.get_option(v.option);
        const CLI::Option *after = command.get_option_no_throw(v.option);
        if (before->count() > 0 || (after != nullptr && after->count() > 0))
            continue;
        const std::string value = Variable(v.variable);
        if (value.empty())
            continue;
        try {
            before->add_result(value);
            before->run_callback();
        } catch (const CLI::ParseError &e) {
            throw UsageError{std::string(v.variable) + ": " + e.what()};
        }
    }
}

// Whether arg is an option, of the tool or one of its commands, that takes
// the next word as its value.
bool TakesValue(const CLI::App &app, const std::string &arg)
{
    for (const CLI::Option *o : app.get_options())
        if (o->get_expected_min() > 0 && !o->get_positional() && o->check_name(arg))
            return true;
    for (const CLI::App *sub : app.get_subcommands({}))
        if (TakesValue(*sub, arg))
            return true;
    return false;
}

// The first word that is not an option or an option's value, when it names
// no command.
std::optional<std::string> UnknownCommand(const CLI::App &app, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-", 0) == 0) {
            i += TakesValue(app, arg) ? 1 : 0;
            continue;
        }
        for (const CLI::App *sub : app.get_subcommands({}))
            if (sub->get_name() == arg)
                return std::nullopt;
        return arg;
    }
    return std::nullopt;
}

int UsageFailure(const std::string &message, const std::string &command)
{
    return tools::UsageFailure("uartmem", message, command.empty() ? "" : "uartmem " + command);
}

// The tool's commands on app, each with the line options where it uses the
// line, and the action each gives back.
struct Declared {
    std::vector<std::pair<const Command *, CLI::App *>> subcommands;
    std::vector<Action> actions;
};

Declared Declare(CLI::App &app, Options &o)
{
    app.set_version_flag("--version", "uartmem " UARTMEM_VERSION);
    app.require_subcommand(1);
    // File names such as /tmp/image.bin are arguments, not Windows-style options.
    app.allow_windows_style_options(false);
    AddLineOptions(app, o);
    // Before the command only; a command that prints JSON takes it after too.
    app.add_flag("--json", o.json, "print the command's results as one JSON document");
    Declared d;
    for (std::size_t i = 0; i < COMMAND_COUNT; ++i) {
        const Command &command = *COMMANDS[i];
        CLI::App *sub = app.add_subcommand(command.name, command.summary);
        d.actions.push_back(command.declare(*sub));
        if (command.needs != Needs::NOTHING)
            AddLineOptions(*sub, o);
        d.subcommands.emplace_back(&command, sub);
    }
    app.footer("Numbers are decimal or 0x hex; files hold little-endian words.\n"
               "Exit status: 0 done, 1 failed, 2 usage error, 130 stopped by Ctrl-C.");
    return d;
}

// Parses the command line: nothing to go on, else the exit code (help,
// version, a usage error). command is the command's name, once known.
std::optional<int> Parse(CLI::App &app, int argc, char **argv, std::string &command)
{
    if (const auto unknown = UnknownCommand(app, argc, argv))
        return UsageFailure("unknown command '" + *unknown + "'", "");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e); // help or version, on stdout
        for (const CLI::App *sub : app.get_subcommands())
            command = sub->get_name();
        return UsageFailure(tools::UsageMessage(e), command);
    }
    return std::nullopt;
}

// --json given before the command or after it, for a command that prints JSON.
bool JsonWanted(const Options &o, const CLI::App &sub)
{
    const CLI::Option *own = sub.get_option_no_throw("--json");
    if (o.json && own == nullptr)
        throw UsageError{"--json: " + sub.get_name() + " prints no JSON"};
    return o.json || (own != nullptr && own->count() > 0);
}

// The register map from --svd, into device: false when the file isn't
// there (said); InputError for a file that isn't SVD.
bool LoadSvd(const std::string &file, svd::Device &device)
{
    // A file that isn't there is a file error, as for any other file (what
    // else is wrong with it, the reader says).
    if (std::FILE *f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
    } else if (errno == ENOENT) {
        std::fprintf(stderr, "uartmem: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    std::string error;
    if (!svd::Load(file, device, error))
        throw InputError{error};
    ShowWarnings(file, device);
    return true;
}

// The symbols from --elf, and the types its debug information gives:
// false when the file can't be read (said); InputError for one that isn't
// an ELF with symbols.
bool LoadElf(const std::string &file, std::vector<image::Symbol> &symbols, debuginfo::Info &types,
             Session &s)
{
    std::vector<char> bytes;
    if (const int error = tools::ReadWholeFile(file, bytes)) {
        std::fprintf(stderr, "uartmem: cannot read %s: %s\n", file.c_str(), std::strerror(error));
        return false;
    }
    image::Symbols read =
        image::ReadElfSymbols(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    if (read.problem)
        throw InputError{file + ": " + read.problem->where + ": " + read.problem->what};
    if (read.symbols.empty())
        throw InputError{file + " has no symbol table (stripped?)"};
    symbols = std::move(read.symbols);
    s.symbols = &symbols;
    s.elfFile = file;
    LoadTypes(bytes, types, s);
    return true;
}

// Runs the parsed command with its session: the files it names read, the
// port it needs given.
int Run(const Command &given, CLI::App &app, CLI::App &sub, const Options &o, const Action &action)
{
    if (given.needs != Needs::NOTHING)
        FillFromEnvironment(app, sub);
    Session s{
        o.port, !o.quiet && StderrIsTerminal(), o.window, o.baud, nullptr, "", nullptr, "", nullptr,
        ""};
    s.quiet = o.quiet;
    s.json = JsonWanted(o, sub);
    if (given.needs == Needs::NOTHING)
        return action(s);
    svd::Device device;
    if (!o.svd.empty()) {
        if (!LoadSvd(o.svd, device))
            return tools::FAILED;
        s.device = &device;
        s.svdFile = o.svd;
    }
    std::vector<image::Symbol> symbols;
    debuginfo::Info types;
    if (!o.elf.empty() && !LoadElf(o.elf, symbols, types, s))
        return tools::FAILED;
    if (given.needs == Needs::PORT && o.port.empty())
        throw UsageError{"no port: give -p PORT, or set UARTMEM_PORT"};
    return action(s);
}

} // namespace

int main(int argc, char **argv)
{
    // Named, so that --help says uartmem rather than the path it was started by.
    CLI::App app{"uartmem: read and write 32-bit words in a target's memory over a serial line",
                 "uartmem"};
    Options o;
    Declared d = Declare(app, o);
    std::string command;
    try {
        if (const auto rc = Parse(app, argc, argv, command))
            return *rc;
        SeparateResults();
        std::size_t chosen = 0;
        while (!d.subcommands[chosen].second->parsed())
            ++chosen;
        const Command &given = *d.subcommands[chosen].first;
        command = given.name;
        return Finished(Run(given, app, *d.subcommands[chosen].second, o, d.actions[chosen]));
    } catch (const UsageError &e) {
        return UsageFailure(e.message, command);
    } catch (const InputError &e) {
        std::fprintf(stderr, "uartmem: %s\n", e.message.c_str());
        return tools::USAGE;
    } catch (const std::bad_alloc &) {
        return tools::Failure("uartmem", "out of memory");
    } catch (const std::exception &e) {
        return tools::Failure("uartmem", e.what());
    }
}
