// Variables by the names people type, in an ELF file's symbol table:
// NAME, NAME+OFFSET (bytes), NAME[INDEX] (words), FILE:NAME for a static.
#ifndef UARTMEM_IMAGE_SYMBOLS_H
#define UARTMEM_IMAGE_SYMBOLS_H

#include "image/elf.h"

namespace image {

struct Found {
    const Symbol *symbol = nullptr; // nothing: error says why
    std::uint64_t address = 0;      // of the bytes named
    std::uint64_t size = 0;         // bytes named: the symbol's (a word for one without a size),
                                    // or a word inside it (less at its end)
    std::string label;              // as typed, or FILE:NAME for a static
    std::string error;
};

// A global wins over a static of the same name; statics that share a name
// are ambiguous, the error listing them as FILE:NAME. An unknown name's
// error suggests the closest names.
Found FindSymbol(const std::vector<Symbol> &symbols, const std::string &text);

// The data and function symbols that glob (* and ?; "" for all) matches,
// by address.
std::vector<const Symbol *> MatchingSymbols(const std::vector<Symbol> &symbols,
                                            const std::string &glob);

// The other data symbols with bytes in the words that [address, address +
// size) touches (not those that hold all of it: the variable itself, or
// the array it is part of): what writing those words whole would write
// back as read.
std::vector<const Symbol *> SharingWords(const std::vector<Symbol> &symbols, std::uint64_t address,
                                         std::uint64_t size);

} // namespace image

#endif
