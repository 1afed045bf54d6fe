#include "arguments.h"

#include "numbers.h"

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

void CheckRange(std::uint32_t address, std::uint64_t words)
{
    if (words > 0 && address + 4 * (words - 1) > 0xFFFFFFFFull)
        throw UsageError{"the range runs past address 0xFFFFFFFF"};
}
