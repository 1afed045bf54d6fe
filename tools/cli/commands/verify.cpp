// uartmem verify FILE [ADDR]: a file compared with memory, naming what differs.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "images.h"
#include "input_file.h"
#include "output.h"
#include "progress.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

namespace {

struct Arguments {
    std::string file, address, format;
};

int Run(const Session &s, const Arguments &a)
{
    Input input;
    if (!OpenInput(a.file, a.format, a.address, input))
        return 1;
    const Summary summary(s.progress);
    if (!input.raw) {
        bool compared = false;
        const int rc = VerifyImage(s, input, compared);
        if (compared)
            summary.Done(image::SizeOf(input.image));
        return rc;
    }
    const std::uint32_t address = input.address;
    InputFile &in = input.file;
    Connection c(s);
    if (!c.Open())
        return 1;
    // A chunk of the input at a time, compared as memory's words arrive.
    std::vector<std::uint32_t> expected;
    std::uint32_t chunkAt = address, words = 0;
    constexpr std::size_t SHOWN = 8;
    std::size_t differing = 0;
    const bool read = ReadRange(
        s, address,
        [&](std::uint32_t most) {
            chunkAt = address + 4 * words;
            expected.resize(most);
            const std::int64_t n = in.Words(expected.data(), most);
            words += static_cast<std::uint32_t>(n > 0 ? n : 0);
            return n;
        },
        [&](std::uint32_t at, const std::uint32_t *got, std::uint32_t n) {
            const std::uint32_t first = (at - chunkAt) / 4;
            for (std::uint32_t i = 0; i < n; ++i) {
                const bool last = at + 4 * i == address + 4 * (words - 1);
                // An input that ends inside a word says nothing of the bytes past its end.
                const std::uint32_t want =
                    Completed(expected[first + i], last ? in.TailBytes() : 4, got[i]);
                if (want != got[i] && ++differing <= SHOWN)
                    std::fprintf(Results(), "0x%08x: file 0x%08x, target 0x%08x\n",
                                 static_cast<unsigned>(at + 4 * i), static_cast<unsigned>(want),
                                 static_cast<unsigned>(got[i]));
            }
            return true;
        },
        {true, nullptr, in.KnownWords()});
    if (!read)
        return 1;
    summary.Done(in.Bytes());
    if (differing > 0) {
        std::fprintf(Results(), "%zu of %u words differ\n", differing, static_cast<unsigned>(words));
        return 1;
    }
    std::fprintf(Results(), "%llu bytes at 0x%08x match %s\n",
                 static_cast<unsigned long long>(in.Bytes()), static_cast<unsigned>(address),
                 in.Name().c_str());
    return 0;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("FILE", a->file,
                 "an ELF, Intel HEX or S-record file, or a raw binary; - for standard input")
        ->required();
    c.add_option("ADDR", a->address,
                 "where a raw binary is; for an image file, where its lowest byte is "
                 "(default: its own addresses)");
    c.add_option("--format", a->format, FORMAT_HELP)->check(CLI::IsMember({"bin", "elf", "ihex", "srec"}));
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

extern const Command VerifyCommand{"verify", "compare FILE with memory: an image at its addresses, a raw binary from ADDR on", Line::PORT, Declare};
