#include "fields.h"

#include "names.h"
#include "numbers.h"

#include <algorithm>
#include <cstdio>

namespace svd {

namespace {

using tools::Hex;


std::uint32_t Mask(unsigned width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

} // namespace

std::uint32_t FieldValue(std::uint32_t reg, const Field &f)
{
    return (reg >> f.lsb) & Mask(f.width);
}

std::uint32_t WithField(std::uint32_t reg, const Field &f, std::uint32_t value)
{
    const std::uint32_t mask = Mask(f.width) << f.lsb;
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
    if (const auto number = tools::ParseWord(text))
        return *number;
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

std::string Describe(const Register &r, std::uint32_t value)
{
    std::string text = r.name + " @ " + Hex(r.address, 8) + " = " + Hex(value, (r.size + 3) / 4) + "\n";
    std::size_t nameWidth = 6, rangeWidth = 7;
    for (const Field &f : r.fields) {
        nameWidth = std::max(nameWidth, f.name.size());
        rangeWidth = std::max(rangeWidth, BitRange(f).size());
    }
    for (const Field &f : r.fields) {
        const std::uint32_t v = FieldValue(value, f);
        const std::string range = BitRange(f);
        text += "  " + f.name + std::string(nameWidth - f.name.size() + 1, ' ') + range +
                std::string(rangeWidth - range.size() + 1, ' ') + "= " + Hex(v, 1);
        if (const Enumerated *e = NameFor(f, v))
            text += "  " + e->name;
        text += "\n";
    }
    return text;
}

} // namespace svd
