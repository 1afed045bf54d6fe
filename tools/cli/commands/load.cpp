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
    Bytes bytes;
    if (!ReadImage(a.file, address, bytes))
        return 1;
    Connection c(s);
    if (!c.Open())
        return 1;
    const std::size_t words = WordsIn(bytes.size());
    // A file that ends inside a word keeps the target's bytes past its end.
    std::uint32_t tail = 0;
    if (bytes.size() % 4 != 0 && !Read(address + static_cast<std::uint32_t>(4 * (words - 1)), tail))
        return 1;
    std::size_t next = 0;
    const bool done = WriteRange(s, address, static_cast<std::uint32_t>(words),
                                 [&](std::uint32_t *values, std::uint32_t n) {
                                     for (std::uint32_t i = 0; i < n; ++i, ++next)
                                         values[i] = WordOf(bytes, 4 * next, next + 1 == words ? tail : 0);
                                     return true;
                                 },
                                 {true, nullptr});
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

extern const Command LoadCommand{"load", "write FILE to memory from ADDR on", Line::PORT, Declare};
