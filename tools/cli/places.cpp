#include "places.h"

#include "arguments.h"
#include "numbers.h"
#include "image/symbols.h"

#include <algorithm>
#include <cstdio>

std::optional<Place> FindVariable(const Session &s, const std::string &text, std::string &error)
{
    if (s.symbols == nullptr)
        return std::nullopt;
    const image::Found f = image::FindSymbol(*s.symbols, text);
    if (f.symbol == nullptr) {
        error = s.elfFile + ": " + f.error;
        return std::nullopt;
    }
    if (f.address + f.size > 0x100000000ull)
        throw InputError{text + " lies past 4 GiB, out of the line's reach"};
    Place p;
    p.address = static_cast<std::uint32_t>(f.address);
    p.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(f.size, 0xFFFFFFFFu));
    p.label = f.label;
    p.symbol = f.symbol;
    return p;
}

Place Locate(const Session &s, const std::string &text, const char *what, bool word)
{
    Place p;
    if (const auto number = tools::ParseWord(text)) {
        p.address = *number;
        p.label = tools::Hex(*number);
    } else {
        std::string error;
        if (const auto variable = FindVariable(s, text, error))
            p = *variable;
        else if (s.symbols == nullptr)
            throw UsageError{std::string(what) +
                             " must be a 32-bit number (decimal or 0x hex), or a "
                             "variable's name with --elf FILE, not '" +
                             text + "'"};
        else
            throw InputError{error};
    }
    if (word)
        WarnUnaligned(p.address, what);
    return p;
}

void WarnUnaligned(std::uint32_t address, const char *what)
{
    if (address % 4 != 0)
        std::fprintf(stderr,
                     "uartmem: warning: %s 0x%08x is not a word's (a multiple of 4): the "
                     "line takes it, but most targets don't\n",
                     what, static_cast<unsigned>(address));
}
