// uartmem regs [PATTERN]: the SVD file's registers; the line is not used.
#include "commands.h"
#include "registers.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

Action Declare(CLI::App &c)
{
    auto pattern = std::make_shared<std::string>("*");
    auto json = std::make_shared<bool>(false);
    c.add_option("PATTERN", *pattern, "a glob of * and ?: USART2.*, GPIOB.PINCFG[*]");
    c.add_flag("--json", *json,
               "print one JSON list: [{\"name\", \"address\", \"access\", \"size\", \"reset\", "
               "\"description\"}, ...]");
    return [pattern, json](const Session &s) { return ListRegisters(s, *pattern, *json); };
}

} // namespace

extern const Command RegsCommand{"regs", "list the SVD file's registers matching PATTERN", Line::OPTIONS,
                          Declare};
