// uartmem hexdump ADDR LENGTH: bytes of memory as `hexdump -C -v` shows a
// file, with the target's addresses in the first column.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "output.h"
#include "places.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Prints a range of target memory byte by byte, in rows of 16. Declare binds the command line to
// an Arguments object that the returned action hands to Run. Run settles the byte range before it
// opens the port, widens it to whole words and passes ReadRange a callback that cuts the words
// back to the bytes asked for. The callback gathers those into a row that PrintLine formats, and a
// short last row is flushed after the read.
struct Arguments {
    std::string address, length;
};

// One line: the address, 16 bytes in two groups of 8, then the printable
// ones between bars (padded as hexdump pads a short last line).
void PrintLine(std::uint64_t address, const unsigned char *b, std::size_t n)
{
    // An 8-digit address takes 10 characters with its spaces, the hex columns 48, the gaps 2, the
    // bars 2 and the text 16: 78 and the terminator, so 100 is enough. The characters stored
    // directly through at are not bounds-checked, so a wider layout needs a larger buffer.
    char text[100];
    int at = std::snprintf(text, sizeof text, "%08llx  ", static_cast<unsigned long long>(address));
    for (std::size_t i = 0; i < 16; ++i) {
        if (i < n)
            at += std::snprintf(text + at, sizeof text - at, "%02x ", b[i]);
        else
            at += std::snprintf(text + at, sizeof text - at, "   ");
        if (i == 7)
            text[at++] = ' ';
    }
    text[at++] = ' ';
    text[at++] = '|';
    // Only the n real bytes appear here, so on a short row the closing bar follows the last
    // character directly, while the hex columns above are padded to full width.
    for (std::size_t i = 0; i < n; ++i)
        text[at++] = b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '.';
    text[at++] = '|';
    text[at] = '\0';
    std::fprintf(Results(), "%s\n", text);
}

int Run(const Session &s, const Arguments &a)
{
    const Place at = Locate(s, a.address, "ADDR", false);
    if (a.length.empty() && !at.size)
        throw UsageError{"LENGTH is required, but for a variable of the ELF file (its size)"};
    const std::uint32_t from = at.address;
    // The size can be dereferenced because the check above has already refused an empty LENGTH
    // without one.
    const std::uint32_t length = a.length.empty() ? *at.size : Length(a.length, "LENGTH");
    // The sum is kept in 64 bits so that it cannot wrap: 0xFFFFFFF0 + 0x10 gives 0x100000000,
    // which is allowed because the last byte is then 0xFFFFFFFF.
    const std::uint64_t end = std::uint64_t{from} + length;
    if (end > 0x100000000ull)
        throw UsageError{"the range runs past address 0xFFFFFFFF"};
    // A zero length ends here with success, before the port is opened and without even the closing
    // address line.
    if (length == 0)
        return 0;
    // The words that cover the bytes asked, of which only those are shown.
    const std::uint32_t first = from & ~3u;
    // Rounds the end up to a whole word: 6 bytes from 0x1003 end at 0x1009, first is 0x1000, and
    // (9 + 3) / 4 gives 3 words.
    const auto words = static_cast<std::uint32_t>((end - first + 3) / 4);
    Connection c(s);
    if (!c.Open())
        return 1;
    unsigned char line[16];
    std::size_t held = 0;
    // Rows start at the address asked for, not at a multiple of 16: from 0x1003 the second row is
    // 0x1013.
    std::uint64_t lineAt = from;
    const bool read =
        ReadRange(s, first, words,
                  [&](std::uint32_t at, const std::uint32_t *v, std::uint32_t n) {
                      for (std::uint32_t k = 0; k < n; ++k)
                          for (std::uint32_t i = 0; i < 4; ++i) {
                              const std::uint64_t byteAt = std::uint64_t{at} + 4 * k + i;
                              // Drops the extra bytes that rounding to words brought in, at the
                              // front of the first word and the back of the last.
                              if (byteAt < from || byteAt >= end)
                                  continue;
                              // The lowest byte of a word has the lowest address, so 0x11223344 is
                              // shown as 44 33 22 11.
                              line[held++] = static_cast<unsigned char>(v[k] >> (8 * i));
                              if (held == 16) {
                                  PrintLine(lineAt, line, held);
                                  lineAt += held;
                                  held = 0;
                              }
                          }
                      return true;
                  },
                  {true, "hexdump"});
    // This runs before the result of the read is checked, so bytes that arrived ahead of a failure
    // are still shown. The closing address is printed only after a complete read.
    if (held > 0)
        PrintLine(lineAt, line, held);
    if (!read)
        return 1;
    std::fprintf(Results(), "%08llx\n", static_cast<unsigned long long>(end));
    return 0;
}

Action Declare(CLI::App &c)
{
    // CLI11 keeps references to these strings and fills them when it parses, after Declare has
    // returned. The copy of the pointer in the returned action keeps them alive until Run uses
    // them.
    auto a = std::make_shared<Arguments>();
    c.add_option("ADDR", a->address,
                 "the first byte's address (any, not only a word's), or a "
                 "variable of the ELF file")
        ->required();
    c.add_option("LENGTH", a->length,
                 "bytes to show; k and M for KiB and MiB (default: the "
                 "variable's size)");
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

// A const object at namespace scope has internal linkage by default; extern lets other source
// files refer to it.
extern const Command HexdumpCommand{"hexdump", "show LENGTH bytes from ADDR on as hexdump -C does",
                                    Needs::PORT, Declare};
