// uartmem verify FILE [ADDR]: a file compared with memory, naming what differs.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "images.h"
#include "input_file.h"
#include "interrupt.h"
#include "numbers.h"
#include "output.h"
#include "progress.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

namespace {

// Compares a file with target memory and reports the words that differ. Run hands an image to
// VerifyImage; for a raw binary it gives ReadRange two callbacks, one that loads the next chunk of
// the file and one that compares the words read with it. The two share the chunk's buffer, its
// start address and the count of words supplied. Differences gathers the mismatches and ends the
// report on both success and failure.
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
    Differences found(s.json);
    if (!input.raw) {
        bool compared = false;
        const int rc = VerifyImage(s, input, compared, found);
        // The summary depends on whether the comparison took place, not on rc.
        if (compared)
            summary.Done(image::SizeOf(input.image));
        return rc;
    }
    const std::uint32_t address = input.address;
    InputFile &in = input.file;
    Connection c(s, false);
    if (!c.Open())
        return 1;
    // A chunk of the input at a time, compared as memory's words arrive.
    std::vector<std::uint32_t> expected;
    // chunkAt is where expected[0] belongs in memory, and words counts what the file has supplied
    // so far.
    std::uint32_t chunkAt = address, words = 0;
    const bool read = ReadRange(
        s, address,
        [&](std::uint32_t most) {
            // Must come before words grows: after a first chunk of 256 words from 0x2000, the
            // second starts at 0x2400.
            chunkAt = address + 4 * words;
            expected.resize(most);
            const std::int64_t n = in.Words(expected.data(), most);
            words += static_cast<std::uint32_t>(n > 0 ? n : 0);
            return n;
        },
        [&](std::uint32_t at, const std::uint32_t *got, std::uint32_t n) {
            // A chunk may arrive in several blocks, so each finds its own offset in the buffer.
            // This needs a chunk's words to be compared before the next chunk overwrites them.
            const std::uint32_t first = (at - chunkAt) / 4;
            for (std::uint32_t i = 0; i < n; ++i) {
                // words covers the input up to the current chunk, so this is true for the last
                // word of each chunk, not just of the file. It relies on TailBytes being 4 until
                // the file's end.
                const bool last = at + 4 * i == address + 4 * (words - 1);
                // An input that ends inside a word says nothing of the bytes past its end.
                const std::uint32_t want =
                    Completed(expected[first + i], last ? in.TailBytes() : 4, got[i]);
                if (want != got[i])
                    found.Add(at + 4 * i, want, got[i]);
            }
            return true;
        },
        {true, "verify", in.KnownWords()});
    // The report is still ended when reading fails, with the reason attached, so differences found
    // before that point are not dropped without an ending.
    if (!read) {
        const std::string why = FailureText();
        found.End(words, "", &why);
        return 1;
    }
    summary.Done(in.Bytes());
    found.End(words,
              std::to_string(in.Bytes()) + " bytes at " + tools::Hex(address) + " match " +
                  in.Name(),
              nullptr);
    // A mismatch and a failed read both exit with 1; only the report tells them apart.
    return found.Count() == 0 ? 0 : 1;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("FILE", a->file,
                 "an ELF, Intel HEX or S-record file, or a raw binary; - for standard input")
        ->required();
    c.add_option("ADDR", a->address,
                 "where a raw binary is; for an image file, where its lowest byte is "
                 "(default: its own addresses); a number, or a variable of the ELF file");
    c.add_flag(
        "--json",
        "print one JSON document: {\"matched\": bool, \"differences\": [{\"address\", "
        "\"expected\", "
        "\"actual\"}] (the first 1000), \"differing\": N}, with an \"error\" when a read fails");
    AddFormatOption(c, a->format);
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

extern const Command VerifyCommand{
    "verify", "compare FILE with memory: an image at its addresses, a raw binary from ADDR on",
    Needs::PORT, Declare};
