// uartmem watch NAME...: polled until Ctrl-C.
#include "commands.h"
#include "watch.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

struct Arguments {
    std::vector<std::string> names;
    unsigned intervalMs = 500;
};

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("NAME", a->names, "as for get")->required();
    c.add_option("--interval", a->intervalMs, "milliseconds between polls (default 500)")
        ->check(CLI::Range(10u, 3600000u));
    return [a](const Session &s) { return Watch(s, a->names, a->intervalMs); };
}

} // namespace

extern const Command WatchCommand{"watch", "poll registers or addresses until Ctrl-C, showing what changes",
                           Needs::PORT, Declare};
