// uartmem serve [--listen HOST:PORT] [--gdb HOST:PORT] [--read-only]: the
// port held and served to many clients at once, by uartmem-serve beside the
// tool (which drives the serial layer itself, to keep several clients'
// requests in flight on the line), with the tool's -w as its window.
#include "commands.h"
#include "output.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <climits>
#include <fstream>
#include <unistd.h>
#endif

namespace {

struct Arguments {
    std::string listen, gdb, http;
    bool readOnly = false;
    CLI::Option *httpOption = nullptr;
};

#ifndef _WIN32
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

std::string Beside(const char *program)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return program;
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + program;
}
#endif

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
                                 "127.0.0.1:8080); its URL, with a token, is printed")
                        ->expected(0, 1);
    return [a](const Session &s) {
#ifdef _WIN32
        (void)s;
        std::fprintf(stderr, "uartmem: serve is not available on Windows yet\n");
        return 1;
#else
        const std::string program = Beside("uartmem-serve");
        std::vector<std::string> args = {
            program, "-p", s.port, "-b", std::to_string(s.baud), "-w", std::to_string(s.window)};
        if (!s.elfFile.empty() && IsRiscV(s.elfFile))
            args.insert(args.end(), {"--arch", "riscv"});
        if (!a->listen.empty())
            args.insert(args.end(), {"--listen", a->listen});
        if (!a->gdb.empty())
            args.insert(args.end(), {"--gdb", a->gdb});
        if (a->readOnly)
            args.push_back("--read-only");
        if (a->httpOption->count() > 0) {
            args.insert(args.end(), {"--http", a->http.empty() ? "127.0.0.1:8080" : a->http});
            if (!s.svdFile.empty())
                args.insert(args.end(), {"--svd", s.svdFile});
            if (!s.elfFile.empty())
                args.insert(args.end(), {"--elf", s.elfFile});
        }
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        // The tool keeps its results apart from the library's lines; the
        // server's address lines are results.
        std::fflush(stdout);
        std::fflush(Results());
        dup2(fileno(Results()), STDOUT_FILENO);
        execv(program.c_str(), argv.data());
        std::fprintf(stderr, "uartmem: cannot run %s\n", program.c_str());
        return 1;
#endif
    };
}

} // namespace

extern const Command ServeCommand{
    "serve", "hold the port and serve it to many clients (records, gdb)", Needs::PORT, Declare};
