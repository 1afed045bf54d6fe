// Where a command's ADDR points: a number, or with the ELF file a variable
// by name. The one place where names become addresses: get, set and watch
// take their variables through FindVariable too, so a new form of name
// (a type's member, say) is added here once.
#ifndef UARTMEM_CLI_PLACES_H
#define UARTMEM_CLI_PLACES_H

#include "commands.h"

#include <cstdint>
#include <optional>
#include <string>

namespace image {
struct Symbol;
}

struct Place {
    std::uint32_t address = 0;
    std::optional<std::uint32_t> size; // a variable's bytes named: the length where one is optional
    std::string label;                 // the name as shown (FILE:NAME for a static)
    const image::Symbol *symbol = nullptr; // set for a variable
};

// text as a variable of the ELF file (NAME, NAME+OFFSET, NAME[INDEX],
// FILE:NAME): nothing when there is no file, or error says why it isn't one.
// InputError for a variable the line can't reach (past 4 GiB).
std::optional<Place> FindVariable(const Session &s, const std::string &text, std::string &error);

// ADDR as given: a number (decimal or 0x hex) or a variable. UsageError
// naming `what` when it is neither. With word, warns on stderr when the
// address isn't a multiple of 4 (the wire takes it, most targets don't).
Place Locate(const Session &s, const std::string &text, const char *what, bool word = true);
// That warning alone, for an address taken before it was known to be a word's.
void WarnUnaligned(std::uint32_t address, const char *what);

#endif
