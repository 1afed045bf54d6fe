// The serial ports this machine has, as names to pass to -p.
#ifndef UARTMEM_CLI_PORTS_H
#define UARTMEM_CLI_PORTS_H

#include <string>
#include <vector>

std::vector<std::string> ListPorts();

#endif
