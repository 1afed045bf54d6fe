// uartmem-serve -p PORT [-b BAUD] [--listen HOST:PORT] [--gdb HOST:PORT] [--read-only]
// (what `uartmem -p PORT serve` runs): holds the port and serves it to any
// number of clients at once, as records (any host opens it as
// tcp://HOST:PORT) and to gdb.
#include "server.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

int main(int argc, char **argv)
{
    CLI::App app{"uartmem-serve: one port, served to many clients at once"};
    ServeOptions o;
    if (const char *port = std::getenv("UARTMEM_PORT"))
        o.port = port;
    app.add_option("-p,--port", o.port, "the board's port");
    app.add_option("-b,--baud", o.baud, "the line's rate")->check(CLI::PositiveNumber);
    app.add_option("--listen", o.listen, "serve records on HOST:PORT (port 0: any free one)");
    app.add_option("--gdb", o.gdb, "serve gdb's remote protocol on HOST:PORT");
    app.add_flag("--read-only", o.readOnly, "drop every write from clients");
    CLI11_PARSE(app, argc, argv);
    if (o.port.empty()) {
        std::fprintf(stderr, "uartmem serve: no port given (-p PORT or UARTMEM_PORT)\n");
        return 2;
    }
    if (o.listen.empty() && o.gdb.empty())
        o.listen = "127.0.0.1:5555";
    return Serve(o);
}
