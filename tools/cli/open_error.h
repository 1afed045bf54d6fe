// Why a port would not open, in words a user can act on.
#ifndef UARTMEM_CLI_OPEN_ERROR_H
#define UARTMEM_CLI_OPEN_ERROR_H

#include <string>

// The reason for the open of `port` at `baud` that just failed, from the
// library's last result (its error number) and, on Linux, a look at the
// device itself.
std::string WhyNotOpen(const std::string &port, int baud);

#endif
