// Fuzzes the type reader, and the paths and codecs over what it built:
// every variable spelled, laid out, expanded and decoded from zeros, which
// walks each type the file can make loop or nest.
#include "debuginfo/layout.h"
#include "debuginfo/reader.h"
#include "debuginfo/values.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    debuginfo::Info info;
    std::string error;
    if (!debuginfo::Parse(data, size, info, error)) {
        if (error.empty() || error.find('\n') != std::string::npos || !info.variables.empty()) {
            std::fprintf(stderr, "a refusal not of one line, or with variables kept\n");
            std::abort();
        }
        return 0;
    }
    std::size_t walked = 0;
    for (const debuginfo::Variable &v : info.variables) {
        if (++walked > 64)
            break;
        (void)debuginfo::Spell(info, v.type, v.name);
        bool truncated = false;
        (void)debuginfo::Layout(info, v.type, 256, truncated);
        const debuginfo::Lookup l = debuginfo::Find(info, v.name);
        std::vector<debuginfo::Place> leaves;
        if (!l.error.empty() || !debuginfo::Leaves(info, l.place, 256, leaves, error))
            continue;
        for (const debuginfo::Place &p : leaves) {
            const std::uint64_t n = debuginfo::BytesOf(info, p);
            std::vector<std::uint8_t> bytes(n < 4096 ? n : 0, 0);
            (void)debuginfo::Show(debuginfo::Decode(info, p, bytes));
            (void)debuginfo::Encode(info, p, "1", bytes, error);
        }
    }
    return 0;
}
