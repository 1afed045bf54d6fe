// uartmem read ADDR [COUNT]: words as "0xADDRESS: 0xVALUE" lines.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "json.h"
#include "output.h"
#include "places.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

// Reads whole words and prints them as text lines or one JSON list. The action resolves the
// address and count and checks the range before it opens the port. ReadRange then delivers the
// words in blocks to a callback: the text form prints them as they come, and the JSON form adds
// them to a list that is closed even after a failure.
struct Arguments {
    std::string address, count;
};

// Address and value go out as JSON numbers, not as the hex strings of the text form.
json::Value WordJson(std::uint32_t address, std::uint32_t value)
{
    json::Value w = json::Value::object();
    w["address"] = address;
    w["value"] = value;
    return w;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("ADDR", a->address, "the first word's address, or a variable of the ELF file")
        ->required();
    c.add_option("COUNT", a->count,
                 "words to read (default 1, or the variable's words); k and M "
                 "for KiB and MiB of words");
    c.add_flag("--json",
               "print one JSON list: [{\"address\": 4096, \"value\": 305419896}, ...], with a "
               "last {\"address\", \"error\"} when a read fails");
    return [a](const Session &s) {
        const Place at = Locate(s, a->address, "ADDR");
        const std::uint32_t from = at.address;
        // An explicit COUNT wins over the variable's size. Otherwise the size is rounded up to
        // words, so 6 bytes give (6 + 3) / 4 = 2, and a size of 0 still reads one word. A plain
        // address reads one.
        const std::uint32_t n = !a->count.empty() ? Length(a->count, "COUNT")
                                : at.size         ? std::max<std::uint32_t>(1, (*at.size + 3) / 4)
                                                  : 1;
        CheckRange(from, n);
        Connection c(s);
        if (!c.Open())
            return 1;
        if (!s.json) {
            return ReadRange(s, from, n,
                             [](std::uint32_t at, const std::uint32_t *v, std::uint32_t k) {
                                 for (std::uint32_t i = 0; i < k; ++i)
                                     std::fprintf(Results(), "0x%08x: 0x%08x\n",
                                                  static_cast<unsigned>(at + 4 * i),
                                                  static_cast<unsigned>(v[i]));
                                 return true;
                             })
                       ? 0
                       : 1;
        }
        json::List list;
        // Counts across all calls of the callback, so after a failure from + 4 * shown is the
        // first word not delivered: with 3 words shown from 0x1000, the error names 0x100C.
        std::uint32_t shown = 0;
        const bool done =
            ReadRange(s, from, n, [&](std::uint32_t at, const std::uint32_t *v, std::uint32_t k) {
                for (std::uint32_t i = 0; i < k; ++i, ++shown)
                    list.Add(WordJson(at + 4 * i, v[i]));
                return true;
            });
        if (!done)
            list.Add(json::Error(FailureText(), from + 4 * shown));
        // Called on both outcomes, after any error entry, so that the list is ended properly even
        // when the read stopped early.
        list.End();
        return done ? 0 : 1;
    };
}

} // namespace

extern const Command ReadCommand{"read", "print COUNT words (default 1) from ADDR on", Needs::PORT,
                                 Declare};
