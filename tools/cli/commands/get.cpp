// uartmem get NAME...: registers, fields, groups or addresses, read.
#include "commands.h"
#include "registers.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

Action Declare(CLI::App &c)
{
    auto names = std::make_shared<std::vector<std::string>>();
    c.add_option("NAME", *names, "GPIOB.ODR, GPIOB.ODR.ODR5, GPIOB, or 0x40020014")->required();
    return [names](const Session &s) { return GetRegisters(s, *names); };
}

} // namespace

extern const Command GetCommand{"get", "read registers (with their fields), fields, peripherals or addresses",
                         Line::PORT, Declare};
