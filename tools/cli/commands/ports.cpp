// uartmem ports: this machine's serial ports, with what is behind each.
#include "commands.h"
#include "output.h"
#include "ports.h"

#include <CLI/CLI.hpp>

namespace {

Action Declare(CLI::App &)
{
    return [](const Session &) {
        for (const PortInfo &p : ListPorts())
            std::fprintf(Results(), "%-24s %s\n", p.name.c_str(), p.details.c_str());
        return 0;
    };
}

} // namespace

extern const Command PortsCommand{"ports", "list this machine's serial ports", Line::NONE, Declare};
