// uartmem verify FILE ADDR: a file compared with memory, naming what differs.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "input_file.h"
#include "output.h"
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
    // All of it is read before any difference is shown, as a diff would.
    std::vector<std::uint32_t> got;
    got.reserve(words);
    const bool read = ReadRange(s, address, static_cast<std::uint32_t>(words),
                                [&](std::uint32_t, const std::uint32_t *v, std::uint32_t n) {
                                    got.insert(got.end(), v, v + n);
                                    return true;
                                },
                                {true, nullptr});
    if (!read)
        return 1;
    constexpr std::size_t SHOWN = 8;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // A file that ends inside a word says nothing of the bytes past its end.
        const std::uint32_t expected = WordOf(bytes, 4 * i, got[i]);
        if (expected == got[i])
            continue;
        if (++differing <= SHOWN)
            std::fprintf(Results(), "0x%08x: file 0x%08x, target 0x%08x\n",
                         static_cast<unsigned>(address + 4 * i), static_cast<unsigned>(expected),
                         static_cast<unsigned>(got[i]));
    }
    if (differing > 0) {
        std::fprintf(Results(), "%zu of %zu words differ\n", differing, got.size());
        return 1;
    }
    std::fprintf(Results(), "%zu bytes at 0x%08x match %s\n", bytes.size(),
                 static_cast<unsigned>(address), a.file.c_str());
    return 0;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("FILE", a->file)->required();
    c.add_option("ADDR", a->address)->required();
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

extern const Command VerifyCommand{"verify", "compare FILE with memory from ADDR on", Line::PORT, Declare};
