#include "fields.h"

#include "names.h"

namespace svd {

std::uint64_t Ones(unsigned bits)
{
    return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

std::uint64_t FieldValue(std::uint64_t reg, const Field &f)
{
    return (reg >> f.lsb) & Ones(f.width);
}

std::uint64_t WithField(std::uint64_t reg, const Field &f, std::uint64_t value)
{
    const std::uint64_t mask = Ones(f.width) << f.lsb;
    return (reg & ~mask) | ((value << f.lsb) & mask);
}

bool Fits(std::uint64_t value, unsigned width)
{
    return width >= 64 || value >> width == 0;
}

const Enumerated *NameFor(const Field &f, std::uint64_t value)
{
    for (const Enumerated &e : f.values)
        if (e.value == value)
            return &e;
    return nullptr;
}

std::optional<std::uint64_t> Wide(const std::string &text)
{
    // As ParseWord takes them (decimal or 0x hex), up to 64 bits.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x';
    const unsigned base = hex ? 16 : 10;
    std::uint64_t value = 0;
    if (text.size() == (hex ? 2u : 0u))
        return std::nullopt;
    for (std::size_t at = hex ? 2 : 0; at < text.size(); ++at) {
        const char c = static_cast<char>(text[at] | 0x20);
        const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                               : hex && c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                             : 99;
        if (digit >= base || value > (~0ull - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

std::optional<std::uint64_t> ValueOf(const Field &f, const std::string &text)
{
    if (const auto number = Wide(text))
        return number;
    for (const Enumerated &e : f.values)
        if (SameName(e.name, text))
            return e.value;
    return std::nullopt;
}

std::string BitRange(const Field &f)
{
    const unsigned msb = f.lsb + f.width - 1;
    return f.width == 1 ? "[" + std::to_string(f.lsb) + "]"
                        : "[" + std::to_string(msb) + ":" + std::to_string(f.lsb) + "]";
}

} // namespace svd
