#include "fields.h"

#include "names.h"
#include "numbers.h"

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

std::optional<std::uint64_t> ValueOf(const Field &f, const std::string &text)
{
    if (const auto number = tools::ParseWide(text))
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
