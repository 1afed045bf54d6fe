// Fuzzes the ELF reader, its segments and its symbol table; see
// image_checks.h for what is checked of the segments.
#include "image/elf.h"
#include "image_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Segments may share the file's bytes: each at most all of them.
    fuzz::CheckImage(image::ReadElf(data, size), std::uint64_t{size} * (size / 32 + 1), false);
    const image::Symbols symbols = image::ReadElfSymbols(data, size);
    fuzz::Require(!symbols.problem || symbols.symbols.empty(), "a problem with symbols");
    for (const image::Symbol &s : symbols.symbols) {
        fuzz::Require(!s.name.empty() && s.name.size() < size, "a symbol's name not from the file");
        fuzz::Require(s.global || s.file.size() < size, "a file name not from the file");
    }
    return 0;
}
