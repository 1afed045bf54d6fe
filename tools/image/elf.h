// ELF files, 32- and 64-bit, little-endian: what they load and the names
// in their symbol table.
#ifndef UARTMEM_IMAGE_ELF_H
#define UARTMEM_IMAGE_ELF_H

#include "image/image.h"

namespace image {

struct Symbol {
    enum Kind { Object, Function, Other };
    std::string name;
    std::uint64_t address = 0; // a Thumb function's without its mode bit
    std::uint64_t size = 0;
    Kind kind = Other;
    bool global = false; // global or weak, else local to its file
    std::string section; // ".data", or "ABS", "COMMON"
    std::string file;    // a local's source file, when the table names it
};

struct Symbols {
    std::vector<Symbol> symbols; // in the table's order; none undefined
    std::optional<Problem> problem;
};

// An ELF without a symbol table (stripped) gives none, and no problem.
Symbols ReadElfSymbols(const std::uint8_t *data, std::size_t size);

} // namespace image

#endif
