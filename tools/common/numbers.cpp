#include "numbers.h"

#include <cctype>
#include <cstdio>
#include <limits>

namespace tools {

namespace {

constexpr std::uint64_t WORD_MAX = std::numeric_limits<std::uint32_t>::max();

// text as a number times multiplier, if that is at most max.
std::optional<std::uint64_t> Parse(const std::string &text, std::uint64_t multiplier,
                                   std::uint64_t max)
{
    std::size_t at = 0;
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    if (at == text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const int c = std::tolower(static_cast<unsigned char>(text[at]));
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        if (value > (max - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    if (value > max / multiplier)
        return std::nullopt;
    return value * multiplier;
}

} // namespace

std::optional<std::uint32_t> ParseWord(const std::string &text)
{
    const auto v = Parse(text, 1, WORD_MAX);
    return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
}

std::optional<std::uint64_t> ParseWide(const std::string &text)
{
    return Parse(text, 1, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint32_t> ParseLength(const std::string &text)
{
    std::uint64_t multiplier = 1;
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K'))
        multiplier = 1024;
    else if (!digits.empty() && digits.back() == 'M')
        multiplier = 1024 * 1024;
    if (multiplier != 1)
        digits.pop_back();
    const auto v = Parse(digits, multiplier, WORD_MAX);
    return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Hex(std::uint64_t value, int digits)
{
    char text[40];
    std::snprintf(text, sizeof text, "0x%0*llx",
                  digits < 1    ? 1
                  : digits > 16 ? 16
                                : digits,
                  static_cast<unsigned long long>(value));
    return text;
}

} // namespace tools
