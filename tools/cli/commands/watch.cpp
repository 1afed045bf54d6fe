// uartmem watch NAME...: polled until Ctrl-C.
#include "commands.h"
#include "watch.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

// Binds the names and polling options and leaves the polling itself to Watch. The options are
// parsed straight into WatchOptions, so values not given keep that type's defaults.
struct Arguments {
    std::vector<std::string> names;
    WatchOptions options;
};

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("NAME", a->names, "as for get")->required();
    // Both bounds are inclusive, from 10 ms to 3600000 ms, which is one hour.
    c.add_option("--interval", a->options.intervalMs, "milliseconds between polls (default 500)")
        ->check(CLI::Range(10u, 3600000u));
    // A count of 0 is refused.
    c.add_option("--count", a->options.count,
                 "polls, then exit: 0 done, 1 if any read failed "
                 "(default: until Ctrl-C)")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    c.add_flag("--json", "print one JSON object a poll, a line each: {\"time\": ISO 8601 UTC, "
                         "\"values\": [as get --json]}");
    return [a](const Session &s) { return Watch(s, a->names, a->options); };
}

} // namespace

extern const Command WatchCommand{
    "watch", "poll registers or addresses until Ctrl-C (or --count polls), showing what changes",
    Needs::PORT, Declare};
