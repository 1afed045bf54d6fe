// uartmem serve [--listen HOST:PORT] [--gdb HOST:PORT] [--read-only]: the
// port held and served to many clients at once, by uartmem-serve beside the
// tool (which drives the serial layer itself, to keep several clients'
// requests in flight on the line), with the tool's -w as its window.
#include "commands.h"
#include "serve_program.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Arguments {
    std::string listen, gdb, http;
    bool readOnly = false;
    CLI::Option *httpOption = nullptr;
};

// Whether the ELF file is for a RISC-V core (its e_machine, 243).
bool IsRiscV(const std::string &elf)
{
    unsigned char header[20] = {};
    std::ifstream f(elf, std::ios::binary);
    if (!f.read(reinterpret_cast<char *>(header), sizeof header) || header[0] != 0x7F ||
        header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return false;
    const unsigned machine =
        header[5] == 2 ? (header[18] << 8 | header[19]) : (header[19] << 8 | header[18]);
    return machine == 243;
}

std::vector<std::string> ServerArguments(const Session &s, const Arguments &a)
{
    std::vector<std::string> args = {
        "-p", s.port, "-b", std::to_string(s.baud), "-w", std::to_string(s.window)};
    if (!s.elfFile.empty() && IsRiscV(s.elfFile))
        args.insert(args.end(), {"--arch", "riscv"});
    if (!a.listen.empty())
        args.insert(args.end(), {"--listen", a.listen});
    if (!a.gdb.empty())
        args.insert(args.end(), {"--gdb", a.gdb});
    if (a.readOnly)
        args.push_back("--read-only");
    if (a.httpOption->count() > 0) {
        // The server itself refuses it where the build has no live view.
        args.insert(args.end(), {"--http", a.http.empty() ? "127.0.0.1:8080" : a.http});
        if (!s.svdFile.empty())
            args.insert(args.end(), {"--svd", s.svdFile});
        if (!s.elfFile.empty())
            args.insert(args.end(), {"--elf", s.elfFile});
    }
    return args;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("--listen", a->listen,
                 "serve records on HOST:PORT (default 127.0.0.1:5555; port 0: any free one)");
    c.add_option("--gdb", a->gdb, "serve gdb's remote protocol on HOST:PORT");
    c.add_flag("--read-only", a->readOnly,
               "drop clients' writes; refuse gdb's and the live view's");
    a->httpOption = c.add_option("--http", a->http,
                                 "serve the live view (a page and an HTTP/JSON API, with --svd's "
                                 "registers and --elf's variables) on HOST:PORT (default "
                                 "127.0.0.1:8080); its URL, with a token, is printed (Linux)")
                        ->expected(0, 1);
    return [a](const Session &s) { return RunServeProgram(ServerArguments(s, *a)); };
}

} // namespace

extern const Command ServeCommand{
    "serve", "hold the port and serve it to many clients (records, gdb)", Needs::PORT, Declare};
