// uartmem: read and write a target's memory over a serial line.
#include "command_line.h"
#include "commands.h"
#include "numbers.h"
#include "output.h"
#include "ports.h"
#include "progress.h"
#include "reader.h"
#include "registers.h"
#include "watch.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>
#include <optional>

namespace {

constexpr int USAGE = 2;

struct UsageError {
    std::string message;
};

using Parser = std::optional<std::uint32_t> (*)(const std::string &);

std::uint32_t Number(const std::string &text, const char *what, Parser parse, const char *form)
{
    const auto v = parse(text);
    if (!v)
        throw UsageError{std::string(what) + " must be " + form + ", not '" + text + "'"};
    return *v;
}

std::uint32_t Word(const std::string &text, const char *what)
{
    return Number(text, what, tools::ParseWord, "a 32-bit number (decimal or 0x hex)");
}

std::uint32_t Length(const std::string &text, const char *what)
{
    return Number(text, what, tools::ParseLength, "a number, with k or M if you like");
}

// COUNT words from address on must stay inside the 32-bit address space.
void CheckRange(std::uint32_t address, std::uint64_t words)
{
    if (words > 0 && address + 4 * (words - 1) > 0xFFFFFFFFull)
        throw UsageError{"the range runs past address 0xFFFFFFFF"};
}

struct Options {
    std::string port, svd;
    bool quiet = false;
    std::int32_t window = 1;
    std::int32_t baud = 115200;
};

// The options of the line, taken before the command or after it.
void AddLineOptions(CLI::App &app, Options &o)
{
    app.add_option("-p,--port", o.port,
                   "the serial port: COM3 on Windows; ttyUSB0, serial/by-id/..., pts/3 on "
                   "Linux (default: $UARTMEM_PORT)")
        ->envname("UARTMEM_PORT");
    app.add_option("-b,--baud", o.baud,
                   "the line's rate (default 115200, or $UARTMEM_BAUD); the target's UART "
                   "must run at the same")
        ->envname("UARTMEM_BAUD")
        ->check(CLI::Range(150, 0x7FFFFFFF));
    app.add_flag("-q,--quiet", o.quiet, "no progress bar");
    app.add_option("--svd", o.svd,
                   "the target's CMSIS-SVD file, for registers by name (default: $UARTMEM_SVD)")
        ->envname("UARTMEM_SVD");
    app.add_option("-w,--window", o.window,
                   "read requests in flight for read, dump, verify and load's read-backs "
                   "(default 1; a larger one only for a target that takes requests while it "
                   "replies, with a receive buffer of 12 bytes a request)")
        ->check(CLI::Range(1, 1024));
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

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"uartmem: read and write 32-bit words in a target's memory over a serial line"};
    app.set_version_flag("--version", "uartmem " UARTMEM_VERSION);
    app.require_subcommand(1);
    // File names such as /tmp/image.bin are arguments, not Windows-style options.
    app.allow_windows_style_options(false);
    Options o;
    AddLineOptions(app, o);

    std::string address, count = "1", length, file;
    std::vector<std::string> values;
    bool verifyWrites = false;
    CLI::App *read = app.add_subcommand("read", "print COUNT words (default 1) from ADDR on");
    read->add_option("ADDR", address)->required();
    read->add_option("COUNT", count);
    CLI::App *write = app.add_subcommand("write", "write the VALUEs to ADDR, ADDR+4, ...");
    write->add_option("ADDR", address)->required();
    write->add_option("VALUE", values)->required();
    write->add_flag("--verify", verifyWrites,
                    "read each word back after writing it (writes are not acknowledged)");
    CLI::App *dump = app.add_subcommand("dump", "save LENGTH bytes from ADDR on to FILE");
    dump->add_option("ADDR", address)->required();
    dump->add_option("LENGTH", length, "a multiple of 4; k and M for KiB and MiB")->required();
    dump->add_option("FILE", file)->required();
    CLI::App *load = app.add_subcommand("load", "write FILE to memory from ADDR on");
    load->add_option("FILE", file)->required();
    load->add_option("ADDR", address)->required();
    CLI::App *verify = app.add_subcommand("verify", "compare FILE with memory from ADDR on");
    verify->add_option("FILE", file)->required();
    verify->add_option("ADDR", address)->required();
    std::string pattern = "*";
    std::vector<std::string> names;
    unsigned intervalMs = 500;
    CLI::App *regs = app.add_subcommand("regs", "list the SVD file's registers matching PATTERN");
    regs->add_option("PATTERN", pattern, "a glob of * and ?: USART2.*, GPIOB.PINCFG[*]");
    CLI::App *get = app.add_subcommand("get", "read registers (with their fields), fields, "
                                              "peripherals or addresses");
    get->add_option("NAME", names, "GPIOB.ODR, GPIOB.ODR.ODR5, GPIOB, or 0x40020014")->required();
    CLI::App *set = app.add_subcommand("set", "write registers, fields or addresses");
    set->add_option("NAME=VALUE", names,
                    "a number, or for a field one of its values by name: GPIOB.PINCFG[5].PULL=PullUp")
        ->required();
    set->add_flag("--verify", verifyWrites, "read each back after writing it");
    CLI::App *watch = app.add_subcommand("watch", "poll registers or addresses until Ctrl-C, "
                                                  "showing what changes");
    watch->add_option("NAME", names, "as for get")->required();
    watch->add_option("--interval", intervalMs, "milliseconds between polls (default 500)")
        ->check(CLI::Range(10u, 3600000u));
    CLI::App *ports = app.add_subcommand("ports", "list this machine's serial ports");
    for (CLI::App *command : {read, write, dump, load, verify, regs, get, set, watch})
        AddLineOptions(*command, o);
    app.footer("Numbers are decimal or 0x hex; files hold little-endian words.\n"
               "Exit status: 0 done, 1 failed, 2 usage error.");

    std::string command;
    try {
        if (const auto unknown = UnknownCommand(app, argc, argv))
            return UsageFailure("unknown command '" + *unknown + "'", "");
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp &e) {
            return app.exit(e);
        } catch (const CLI::CallForAllHelp &e) {
            return app.exit(e);
        } catch (const CLI::CallForVersion &e) {
            return app.exit(e);
        } catch (const CLI::ParseError &e) {
            for (const CLI::App *sub : app.get_subcommands())
                command = sub->get_name();
            return UsageFailure(e.what(), command);
        }
        SeparateResults();
        if (ports->parsed()) {
            for (const PortInfo &p : ListPorts())
                std::fprintf(Results(), "%-24s %s\n", p.name.c_str(), p.details.c_str());
            return 0;
        }
        command = app.get_subcommands().front()->get_name();
        svd::Device device;
        Session s{o.port, !o.quiet && StderrIsTerminal(), o.window, o.baud, nullptr, ""};
        if (!o.svd.empty()) {
            std::string error;
            if (!svd::Load(o.svd, device, error))
                throw InputError{error};
            s.device = &device;
            s.svdFile = o.svd;
        }
        if (regs->parsed())
            return ListRegisters(s, pattern);
        if (o.port.empty())
            throw UsageError{"no port: give -p PORT, or set UARTMEM_PORT"};
        if (get->parsed())
            return GetRegisters(s, names);
        if (set->parsed())
            return SetRegisters(s, names, verifyWrites);
        if (watch->parsed())
            return Watch(s, names, intervalMs);
        if (read->parsed()) {
            const std::uint32_t from = Word(address, "ADDR");
            const std::uint32_t n = Length(count, "COUNT");
            CheckRange(from, n);
            return ReadWords(s, from, n);
        }
        if (write->parsed()) {
            const std::uint32_t from = Word(address, "ADDR");
            std::vector<std::uint32_t> words;
            for (const std::string &v : values)
                words.push_back(Word(v, "VALUE"));
            CheckRange(from, words.size());
            return WriteWords(s, from, words, verifyWrites);
        }
        if (dump->parsed()) {
            const std::uint32_t from = Word(address, "ADDR");
            const std::uint32_t bytes = Length(length, "LENGTH");
            if (bytes % 4 != 0)
                throw UsageError{"LENGTH must be a multiple of 4"};
            CheckRange(from, bytes / 4);
            return Dump(s, from, bytes, file);
        }
        const std::uint32_t from = Word(address, "ADDR");
        return load->parsed() ? Load(s, file, from) : Verify(s, file, from);
    } catch (const UsageError &e) {
        return UsageFailure(e.message, command);
    } catch (const InputError &e) {
        std::fprintf(stderr, "uartmem: %s\n", e.message.c_str());
        return USAGE;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "uartmem: out of memory\n");
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "uartmem: %s\n", e.what());
        return 1;
    }
}
