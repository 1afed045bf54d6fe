// uartmem regs [PATTERN]: the SVD file's registers; the line is not used.
#include "commands.h"
#include "registers.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

// Takes a pattern and a sort order and leaves the listing to ListRegisters. Both strings are
// shared with the returned action and start with defaults, "*" and "file", which stand when the
// options are not given.
Action Declare(CLI::App &c)
{
    auto pattern = std::make_shared<std::string>("*");
    auto sort = std::make_shared<std::string>("file");
    c.add_option("PATTERN", *pattern,
                 "a glob of * and ? (USART2.*, GPIOB.PINCFG[*]), or without them a part of "
                 "the name (MODER: every register whose name holds it); case aside");
    c.add_option("--sort", *sort, "the order of the list: file (the SVD file's) or address")
        ->check(CLI::IsMember({"file", "address"}));
    c.add_flag("--json",
               "print one JSON list: [{\"name\", \"address\", \"access\", \"size\", \"reset\", "
               "\"description\"}, ...]");
    return [pattern, sort](const Session &s) {
        // The check on --sort admits just "file" and "address", so this one comparison settles the
        // order.
        return ListRegisters(s, *pattern, *sort == "address");
    };
}

} // namespace

extern const Command RegsCommand{"regs", "list the SVD file's registers matching PATTERN",
                                 Needs::OPTIONS, Declare};
