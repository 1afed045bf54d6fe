// uartmem load FILE ADDR: a file written to memory, read back as it goes.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "input_file.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

struct Arguments {
    std::string file, address;
};

int Run(const Session &s, const Arguments &a)
{
    const std::uint32_t address = Word(a.address, "ADDR");
    InputFile in;
    if (!in.Open(a.file, address))
        return 1;
    Connection c(s);
    if (!c.Open())
        return 1;
    std::uint32_t given = 0;
    const bool done = WriteRange(
        s, address,
        [&](std::uint32_t *values, std::uint32_t most) -> std::int64_t {
            const std::int64_t n = in.Words(values, most);
            given += static_cast<std::uint32_t>(n > 0 ? n : 0);
            // An input that ends inside a word keeps the target's bytes past its end.
            if (n > 0 && in.TailBytes() < 4) {
                std::uint32_t base = 0;
                if (!Read(address + 4 * (given - 1), base))
                    return -1;
                values[n - 1] = Completed(values[n - 1], in.TailBytes(), base);
            }
            return n;
        },
        {true, nullptr, in.KnownWords()});
    return done ? 0 : 1;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("FILE", a->file)->required();
    c.add_option("ADDR", a->address)->required();
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

extern const Command LoadCommand{"load", "write FILE (- for standard input) to memory from ADDR on", Line::PORT, Declare};
