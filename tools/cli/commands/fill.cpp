// uartmem fill ADDR LENGTH VALUE: one word in every word of a range, through
// block writes, read back with --verify.
#include "arguments.h"
#include "commands.h"
#include "places.h"
#include "exchanges.h"
#include "progress.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct Arguments {
    std::string address, length, value;
    bool verify = false;
};

int Run(const Session &s, const Arguments &a)
{
    const std::uint32_t from = Locate(s, a.address, "ADDR").address;
    const std::uint32_t bytes = Length(a.length, "LENGTH");
    const std::uint32_t value = Word(a.value, "VALUE");
    if (bytes % 4 != 0)
        throw UsageError{"LENGTH must be a multiple of 4"};
    const std::uint32_t words = bytes / 4;
    CheckRange(from, words);
    const Summary summary(!s.quiet);
    Connection c(s);
    if (!c.Open())
        return 1;
    const bool written = WriteRange(s, from, words,
                                    [&](std::uint32_t *values, std::uint32_t n) {
                                        std::fill_n(values, n, value);
                                        return true;
                                    },
                                    {true, "fill"});
    if (!written)
        return 1;
    summary.Done(bytes);
    if (!a.verify)
        return 0;
    // Writes are not acknowledged: only reading back shows that they landed.
    constexpr std::uint32_t SHOWN = 8;
    std::uint32_t differing = 0;
    const bool read = ReadRange(s, from, words,
                                [&](std::uint32_t at, const std::uint32_t *v, std::uint32_t n) {
                                    for (std::uint32_t i = 0; i < n; ++i)
                                        if (v[i] != value && ++differing <= SHOWN)
                                            SameAsWritten(at + 4 * i, v[i], value);
                                    return true;
                                },
                                {true, "fill --verify"});
    if (differing > SHOWN)
        std::fprintf(stderr, "uartmem: %u of %u words read back otherwise\n",
                     static_cast<unsigned>(differing), static_cast<unsigned>(words));
    return read && differing == 0 ? 0 : 1;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("ADDR", a->address, "the first address, a word's, or a variable of the ELF file")
        ->required();
    c.add_option("LENGTH", a->length, "bytes to fill: a multiple of 4; k and M for KiB and MiB")
        ->required();
    c.add_option("VALUE", a->value, "the word written to each")->required();
    c.add_flag("--verify", a->verify,
               "read the range back after filling it (writes are not acknowledged)");
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

extern const Command FillCommand{"fill", "write VALUE to every word of LENGTH bytes from ADDR on",
                                 Needs::PORT, Declare};
