// uartmem read ADDR [COUNT]: words as "0xADDRESS: 0xVALUE" lines.
#include "arguments.h"
#include "commands.h"
#include "exchanges.h"
#include "json.h"
#include "output.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

struct Arguments {
    std::string address, count = "1";
    bool json = false;
};

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("ADDR", a->address, "the first word's address")->required();
    c.add_option("COUNT", a->count, "words to read (default 1); k and M for KiB and MiB of words");
    c.add_flag("--json", a->json,
               "print one JSON list: [{\"address\": 4096, \"value\": 305419896}, ...], with a last "
               "{\"address\", \"error\"} when a read fails");
    return [a](const Session &s) {
        const std::uint32_t from = WordAddress(a->address, "ADDR");
        const std::uint32_t n = Length(a->count, "COUNT");
        CheckRange(from, n);
        Connection c(s);
        if (!c.Open())
            return 1;
        const bool json = a->json;
        std::uint32_t shown = 0;
        if (json)
            std::fputs("[", Results());
        const bool done = ReadRange(s, from, n, [&](std::uint32_t at, const std::uint32_t *v, std::uint32_t k) {
            for (std::uint32_t i = 0; i < k; ++i, ++shown)
                if (json)
                    std::fprintf(Results(), "%s{\"address\": %u, \"value\": %u}", shown ? ", " : "",
                                 static_cast<unsigned>(at + 4 * i), static_cast<unsigned>(v[i]));
                else
                    std::fprintf(Results(), "0x%08x: 0x%08x\n", static_cast<unsigned>(at + 4 * i),
                                 static_cast<unsigned>(v[i]));
            return true;
        });
        if (json) {
            if (!done)
                std::fprintf(Results(), "%s{\"address\": %u, \"error\": \"read failed\"}",
                             shown ? ", " : "", static_cast<unsigned>(from + 4 * shown));
            std::fputs("]\n", Results());
        }
        return done ? 0 : 1;
    };
}

} // namespace

extern const Command ReadCommand{"read", "print COUNT words (default 1) from ADDR on", Needs::PORT, Declare};
