#include "arguments.h"

#include "numbers.h"

#include <cstdio>
#include <optional>

namespace {

using Parser = std::optional<std::uint32_t> (*)(const std::string &);

std::uint32_t Number(const std::string &text, const char *what, Parser parse, const char *form)
{
    const auto v = parse(text);
    if (!v)
        throw UsageError{std::string(what) + " must be " + form + ", not '" + text + "'"};
    return *v;
}

} // namespace

std::uint32_t Word(const std::string &text, const char *what)
{
    return Number(text, what, tools::ParseWord, "a 32-bit number (decimal or 0x hex)");
}

std::uint32_t Length(const std::string &text, const char *what)
{
    return Number(text, what, tools::ParseLength, "a number, with k or M if you like");
}

std::uint32_t WordAddress(const std::string &text, const char *what)
{
    const std::uint32_t address = Word(text, what);
    if (address % 4 != 0)
        std::fprintf(stderr,
                     "uartmem: warning: %s 0x%08x is not a word's (a multiple of 4): the "
                     "line takes it, but most targets don't\n",
                     what, static_cast<unsigned>(address));
    return address;
}

void CheckRange(std::uint32_t address, std::uint64_t words)
{
    if (words > 0 && address + 4 * (words - 1) > 0xFFFFFFFFull)
        throw UsageError{"the range runs past address 0xFFFFFFFF"};
}
