// uartmem write ADDR VALUE...: words from ADDR on, read back with --verify.
#include "arguments.h"
#include "commands.h"
#include "places.h"
#include "exchanges.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

// Writes a list of words to consecutive addresses and, with --verify, reads them back to compare.
// The action converts all values and checks the range before it opens the port, so nothing is sent
// until the whole list has been processed. Without --verify, success means only that WriteBlock
// reported no failure.
struct Arguments {
    std::string address;
    std::vector<std::string> values;
    bool verify = false;
};

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("ADDR", a->address, "the first word's address, or a variable of the ELF file")
        ->required();
    c.add_option("VALUE", a->values, "words for ADDR, ADDR+4, ...: decimal or 0x hex")->required();
    c.add_flag("--verify", a->verify,
               "read each word back after writing it (writes are not acknowledged)");
    return [a](const Session &s) {
        const std::uint32_t from = Locate(s, a->address, "ADDR").address;
        std::vector<std::uint32_t> words;
        for (const std::string &v : a->values)
            words.push_back(Word(v, "VALUE"));
        CheckRange(from, words.size());
        Connection c(s);
        if (!c.Open())
            return 1;
        const auto n = static_cast<std::uint32_t>(words.size());
        if (!WriteBlock(from, words.data(), n))
            return 1;
        if (!a->verify)
            return 0;
        // Writes are not acknowledged: only reading back shows that they landed.
        int rc = 0;
        const bool read =
            ReadRange(s, from, n, [&](std::uint32_t at, const std::uint32_t *v, std::uint32_t k) {
                // Turns the block's address into an index into the words written: a block at from
                // + 8 starts at word 2.
                const std::uint32_t first = (at - from) / 4;
                // A mismatch sets rc but does not stop the loop or the read, so the remaining
                // words are checked too.
                for (std::uint32_t i = 0; i < k; ++i)
                    if (!SameAsWritten(at + 4 * i, v[i], words[first + i]))
                        rc = 1;
                return true;
            });
        // A read that fails part way gives 1 even if the words compared so far matched.
        return read ? rc : 1;
    };
}

} // namespace

extern const Command WriteCommand{"write", "write the VALUEs to ADDR, ADDR+4, ...", Needs::PORT,
                                  Declare};
