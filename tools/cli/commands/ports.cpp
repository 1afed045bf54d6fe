// uartmem ports: this machine's serial ports, with what is behind each.
#include "commands.h"
#include "json.h"
#include "output.h"
#include "ports.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

Action Declare(CLI::App &c)
{
    auto json = std::make_shared<bool>(false);
    c.add_flag("--json", *json, "print one JSON list: [{\"port\", \"details\"}, ...]");
    return [json](const Session &) {
        const std::vector<PortInfo> ports = ListPorts();
        if (*json) {
            std::string text = "[";
            for (const PortInfo &p : ports)
                text += (text.size() > 1 ? ", {" : "{") + json::Member("port", p.name) + ", " +
                        json::Member("details", p.details) + "}";
            std::fprintf(Results(), "%s]\n", text.c_str());
            return 0;
        }
        for (const PortInfo &p : ports)
            std::fprintf(Results(), "%-24s %s\n", p.name.c_str(), p.details.c_str());
        return 0;
    };
}

} // namespace

extern const Command PortsCommand{"ports", "list this machine's serial ports", Needs::NOTHING, Declare};
