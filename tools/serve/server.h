// uartmem-serve: one port held, served to any number of clients at once.
#ifndef UARTMEM_SERVE_SERVER_H
#define UARTMEM_SERVE_SERVER_H

#include <cstdint>
#include <string>

struct ServeOptions {
    std::string port;
    std::int32_t baud = 115200;
    std::int32_t window = 1; // requests in flight on the line, all clients together
    std::string listen;      // HOST:PORT for records, "" for none
    std::string gdb;         // HOST:PORT for gdb, "" for none
    bool readOnly = false;
    std::string http;     // HOST:PORT for the live view's page and API, "" for none
    std::string svd, elf; // what the live view names things by
};

// Serves until SIGTERM (0), SIGINT (130) or the port goes away (1); 2 when
// a listening address can't be used, 1 when the port doesn't open.
int Serve(const ServeOptions &options);

#endif
