// uartmem load FILE [ADDR]: a file written to memory, read back as it goes.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "images.h"
#include "input_file.h"
#include "interrupt.h"
#include "progress.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

// Writes a file to target memory by one of two routes. Run has OpenInput identify and open the
// input; an image goes to LoadImage as a whole, while a raw binary is streamed through WriteRange,
// which pulls words from the file by way of a callback. The callback also completes a last word
// that the file fills only in part. The summary is finished only on success, by either route.
struct Arguments {
    std::string file, address, format;
};

int Run(const Session &s, const Arguments &a)
{
    Input input;
    if (!OpenInput(s, a.file, a.format, a.address, input))
        return 1;
    CatchInterrupt(); // stopped after the block in hand, saying where
    const Summary summary(!s.quiet);
    // The image route returns from inside this block, so the connection below is opened for raw
    // input alone.
    if (!input.raw) {
        const int rc = LoadImage(s, input);
        if (rc == 0)
            summary.Done(image::SizeOf(input.image));
        return rc;
    }
    const std::uint32_t address = input.address;
    InputFile &in = input.file;
    Connection c(s);
    if (!c.Open())
        return 1;
    // Words handed out so far, the current chunk included, so address + 4 * (given - 1) is where
    // the newest word goes.
    std::uint32_t given = 0;
    const bool done = WriteRange(s, address,
                                 [&](std::uint32_t *values, std::uint32_t most) -> std::int64_t {
                                     const std::int64_t n = in.Words(values, most);
                                     // Words can return zero or a negative count, which must not
                                     // change the total; n itself is still passed on to
                                     // WriteRange.
                                     given += static_cast<std::uint32_t>(n > 0 ? n : 0);
                                     // An input that ends inside a word keeps the target's bytes
                                     // past its end.
                                     if (n > 0 && in.TailBytes() < 4) {
                                         // A 6-byte file at 0x2000 gives two words with 2 tail
                                         // bytes, so the word at 0x2004 is read from the target
                                         // and merged into the second. This happens before the
                                         // chunk is handed over for writing, while memory still
                                         // holds the old bytes. The test runs on each chunk and
                                         // relies on TailBytes being 4 until the file's end is
                                         // reached.
                                         std::uint32_t base = 0;
                                         if (!Read(address + 4 * (given - 1), base))
                                             return -1;
                                         values[n - 1] =
                                             Completed(values[n - 1], in.TailBytes(), base);
                                     }
                                     return n;
                                 },
                                 {true, "load", in.KnownWords()});
    if (!done)
        return 1;
    summary.Done(in.Bytes());
    return 0;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("FILE", a->file,
                 "an ELF, Intel HEX or S-record file, or a raw binary; - for standard input")
        ->required();
    c.add_option("ADDR", a->address,
                 "where a raw binary goes; for an image file, where its lowest byte goes "
                 "(default: its own addresses); a number, or a variable of the ELF file");
    AddFormatOption(c, a->format);
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

extern const Command LoadCommand{
    "load",
    "write FILE to memory: an image at its addresses (gaps left alone), a raw binary from ADDR on",
    Needs::PORT, Declare};
