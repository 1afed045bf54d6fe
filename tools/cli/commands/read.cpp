// uartmem read ADDR [COUNT]: words as "0xADDRESS: 0xVALUE" lines.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "output.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

struct Arguments {
    std::string address, count = "1";
};

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("ADDR", a->address)->required();
    c.add_option("COUNT", a->count);
    return [a](const Session &s) {
        const std::uint32_t from = Word(a->address, "ADDR");
        const std::uint32_t n = Length(a->count, "COUNT");
        CheckRange(from, n);
        Connection c(s);
        if (!c.Open())
            return 1;
        const bool done = ReadRange(s, from, n, [](std::uint32_t at, const std::uint32_t *v, std::uint32_t k) {
            for (std::uint32_t i = 0; i < k; ++i)
                std::fprintf(Results(), "0x%08x: 0x%08x\n", static_cast<unsigned>(at + 4 * i),
                             static_cast<unsigned>(v[i]));
            return true;
        });
        return done ? 0 : 1;
    };
}

} // namespace

extern const Command ReadCommand{"read", "print COUNT words (default 1) from ADDR on", Line::PORT, Declare};
