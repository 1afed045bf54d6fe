// The serial ports this machine has, as names to pass to -p.
#ifndef UARTMEM_CLI_PORTS_H
#define UARTMEM_CLI_PORTS_H

#include <string>
#include <vector>

struct PortInfo {
    std::string name;    // what to give -p: the most stable name there is
    std::string details; // what is behind it, for a person to recognise
};

std::vector<PortInfo> ListPorts();

#ifndef _WIN32
// The listing from a sysfs tree and a /dev tree at these roots.
std::vector<PortInfo> ListPortsIn(const std::string &sysRoot, const std::string &devRoot);
#endif

#endif
