// uartmem dump ADDR LENGTH FILE: memory saved as little-endian words.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "interrupt.h"
#include "output_file.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

namespace {

struct Arguments {
    std::string address, length, file;
};

int Run(const Session &s, const Arguments &a)
{
    const std::uint32_t from = Word(a.address, "ADDR");
    const std::uint32_t bytes = Length(a.length, "LENGTH");
    if (bytes % 4 != 0)
        throw UsageError{"LENGTH must be a multiple of 4"};
    CheckRange(from, bytes / 4);
    // Opened first, so a path that can't be written costs no time on the line.
    OutputFile out;
    if (!out.Open(a.file))
        return 1;
    CatchInterrupt(); // stopped, it leaves no file behind either
    bool done = false;
    {
        Connection c(s);
        done = c.Open() &&
               ReadRange(s, from, bytes / 4,
                         [&](std::uint32_t, const std::uint32_t *v, std::uint32_t n) {
                             std::vector<unsigned char> b(4 * std::size_t{n});
                             for (std::uint32_t k = 0; k < n; ++k)
                                 for (int i = 0; i < 4; ++i)
                                     b[4 * k + i] = static_cast<unsigned char>(v[k] >> (8 * i));
                             return out.Write(b.data(), b.size());
                         },
                         {true, "dump"});
    }
    return done && out.Commit() ? 0 : 1;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("ADDR", a->address)->required();
    c.add_option("LENGTH", a->length, "a multiple of 4; k and M for KiB and MiB")->required();
    c.add_option("FILE", a->file)->required();
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

extern const Command DumpCommand{"dump", "save LENGTH bytes from ADDR on to FILE (- for standard output)", Line::PORT, Declare};
