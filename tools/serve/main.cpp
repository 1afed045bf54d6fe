// uartmem-serve -p PORT [-b BAUD] [-w N] [--listen HOST:PORT] [--gdb HOST:PORT]
// [--read-only] [--arch arm|riscv] (what `uartmem -p PORT serve` runs): holds
// the port and serves it to any number of clients at once, as records (any
// host opens it as tcp://HOST:PORT) and to gdb.
#include "address.h"
#include "live_view.h"
#include "server.h"

#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

namespace {

constexpr const char *PROGRAM = "uartmem serve";

// A listening address that can't be one is a usage error, found before
// the port is opened.
bool CheckAddress(const std::string &option, const std::string &where, int *code)
{
    std::string host, port, problem;
    if (where.empty() || SplitHostPort(where, host, port, &problem))
        return true;
    *code = tools::UsageFailure(PROGRAM, option + " " + problem);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"uartmem-serve: one port, served to many clients at once", "uartmem-serve"};
    ServeOptions o;
    std::string arch = "arm";
    if (const char *port = std::getenv("UARTMEM_PORT"))
        o.port = port;
    app.add_option("-p,--port", o.port, "the board's port");
    app.add_option("-b,--baud", o.baud, "the line's rate")->check(CLI::PositiveNumber);
    app.add_option("-w,--window", o.window,
                   "requests in flight on the line, all clients together (default 1)")
        ->check(CLI::Range(1, 256));
    app.add_option("--listen", o.listen, "serve records on HOST:PORT (port 0: any free one)");
    app.add_option("--gdb", o.gdb, "serve gdb's remote protocol on HOST:PORT");
    app.add_flag("--read-only", o.readOnly, "drop every write from clients; refuse gdb's");
    auto *http = app.add_option("--http", o.http,
                                "serve the live view's page and its HTTP/JSON API on HOST:PORT "
                                "(default 127.0.0.1:8080)")
                     ->expected(0, 1);
    app.add_option("--svd", o.svd, "the target's CMSIS-SVD file, for the live view's registers");
    app.add_option("--elf", o.elf, "the firmware's ELF file, for the live view's variables");
    app.add_option("--arch", arch, "the target's architecture, for gdb (arm, riscv)")
        ->check(CLI::IsMember({"arm", "riscv"}));
    if (const auto code = tools::ParseCommandLine(app, PROGRAM, argc, argv))
        return *code;
    if (http->count() > 0 && !LIVE_VIEW_BUILT)
        return tools::UsageFailure(
            PROGRAM, "--http is not available on Windows (the live view is in the Linux build)");
    if (http->count() > 0 && o.http.empty())
        o.http = "127.0.0.1:8080";
    if (o.port.empty())
        return tools::UsageFailure(PROGRAM, "no port given (-p PORT or UARTMEM_PORT)");
    int code = 0;
    if (!CheckAddress("--listen", o.listen, &code) || !CheckAddress("--gdb", o.gdb, &code) ||
        !CheckAddress("--http", o.http, &code))
        return code;
    // The stub shows gdb an ARM M-profile core (its registers made up from
    // the vector table); it has nothing truthful to show for a RISC-V one.
    if (arch == "riscv" && !o.gdb.empty())
        return tools::UsageFailure(PROGRAM, "--gdb serves ARM M-profile targets only, and this "
                                            "is a RISC-V one (records serve it as any other)");
    if (o.listen.empty() && o.gdb.empty() && o.http.empty())
        o.listen = "127.0.0.1:5555";
    return Serve(o);
}
