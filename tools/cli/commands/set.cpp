// uartmem set NAME=VALUE...: registers, fields or addresses, written.
#include "commands.h"
#include "registers.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

// Collects assignments and two switches and passes them unparsed to SetRegisters, whose result
// becomes the command's. The fields are filled when the command line is parsed, after Declare has
// returned, so the action shares ownership of them.
struct Arguments {
    std::vector<std::string> assignments;
    bool verify = false;
    bool wholeWord = false;
};

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("NAME=VALUE", a->assignments,
                 "a number, or for a field one of its values by name: GPIOB.PINCFG[5].PULL=PullUp; "
                 "a variable by its type from the ELF file's debug information: config.gain=1.5, "
                 "state=RUNNING, config.name=\"text\", flags.ready=1 (a member narrower than "
                 "its word, a bitfield say, is a read-modify-write of the word: a write the "
                 "firmware makes to it in between is lost)")
        ->required();
    c.add_flag("--verify", a->verify, "read each back after writing it");
    // Off by default, so that writing back neighbouring registers has to be asked for explicitly.
    c.add_flag("--whole-word", a->wholeWord,
               "for a register narrower than a word, also write back the others in its word "
               "(as read, but for flags that a write changes); without it that is refused");
    return
        [a](const Session &s) { return SetRegisters(s, a->assignments, a->verify, a->wholeWord); };
}

} // namespace

extern const Command SetCommand{"set", "write registers, fields or addresses", Needs::PORT,
                                Declare};
