// HOST:PORT as --listen and --gdb take it.
#ifndef UARTMEM_SERVE_ADDRESS_H
#define UARTMEM_SERVE_ADDRESS_H

#include <string>

// Splits where into host (brackets of an IPv6 address taken off; empty:
// every interface) and a port of 0 to 65535; false, with what is wrong in
// *problem, otherwise.
bool SplitHostPort(const std::string &where, std::string &host, std::string &port,
                   std::string *problem = nullptr);

#endif
