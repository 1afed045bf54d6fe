// uartmem get NAME...: registers, fields, groups or addresses, read.
#include "commands.h"
#include "registers.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

Action Declare(CLI::App &c)
{
    auto names = std::make_shared<std::vector<std::string>>();
    c.add_option("NAME", *names,
                 "GPIOB.ODR, GPIOB.ODR.ODR5, GPIOB, 0x40020014, or a variable of the "
                 "ELF file: counter, table[2], table+6, main.c:shared; with debug "
                 "information (-g), by type: config.mode, sensors[2].current.a, "
                 "*ptr (one level), a struct or array a line a member")
        ->required();
    c.add_flag(
        "--json",
        "print one JSON list: {\"name\", \"address\", \"value\", \"fields\": [{\"name\", \"msb\", "
        "\"lsb\", \"value\", \"enum\"}]} a register; {..., \"size\", \"words\": [...]} a variable "
        "of several words; {..., \"type\", \"kind\", \"value\", \"enum\"} a typed one (value a "
        "number, true/false or text); {..., \"skipped\": REASON} one left unread; {\"name\", "
        "\"address\", \"error\"} one that failed; a value past 2^53 also as \"hex\"");
    return [names](const Session &s) { return GetRegisters(s, *names); };
}

} // namespace

extern const Command GetCommand{
    "get", "read registers (with their fields), fields, peripherals or addresses", Needs::PORT,
    Declare};
