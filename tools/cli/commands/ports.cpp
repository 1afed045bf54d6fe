// uartmem ports: this machine's serial ports, with what is behind each.
#include "commands.h"
#include "json.h"
#include "output.h"
#include "ports.h"

#include <CLI/CLI.hpp>

namespace {

// Prints what ListPorts returns, as one JSON array or as lines with the name padded to 24 columns.
// An empty list still exits with 0. The --json flag is bound to no variable here; the action reads
// the choice from the session.
Action Declare(CLI::App &c)
{
    c.add_flag("--json", "print one JSON list: [{\"port\", \"details\"}, ...]");
    return [](const Session &s) {
        const std::vector<PortInfo> ports = ListPorts();
        if (s.json) {
            json::Value list = json::Value::array();
            for (const PortInfo &p : ports)
                list.push_back({{"port", p.name}, {"details", p.details}});
            json::Print(list);
            return 0;
        }
        for (const PortInfo &p : ports)
            std::fprintf(Results(), "%-24s %s\n", p.name.c_str(), p.details.c_str());
        return 0;
    };
}

} // namespace

extern const Command PortsCommand{"ports", "list this machine's serial ports", Needs::NOTHING,
                                  Declare};
