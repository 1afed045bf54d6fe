// What the readers share: the bytes a file gives, piece by piece (an ELF
// segment, a record), sorted, checked for overlaps and merged into an Image.
#ifndef UARTMEM_IMAGE_PIECES_H
#define UARTMEM_IMAGE_PIECES_H

#include "image/image.h"

#include <cstdarg>

namespace image::detail {

class Pieces {
public:
    // kind names what an origin counts: "line", "program header"
    explicit Pieces(const char *kind) : kind_(kind) {}
    void Add(std::uint32_t address, const std::uint8_t *data, std::size_t size, std::size_t origin);
    Parsed Finish();

private:
    struct Piece {
        std::uint32_t address;
        std::size_t at, size, origin;
    };
    const char *kind_;
    Bytes pool_;
    std::vector<Piece> pieces_;
};

Parsed Failed(std::string where, std::string what);
std::string Text(const char *format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2))) // mingw's C++ runs the C99 printf
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A line of a text file, with its number from 1, its end of line and any
// trailing blanks taken off.
struct Line {
    std::size_t number = 0;
    const char *text = nullptr;
    std::size_t size = 0;
};
// The next line that isn't blank, from at on; false at the end.
bool NextLine(const std::uint8_t *data, std::size_t size, std::size_t &at, Line &line);
// Two upper-case hex digits of b after text.
void AppendHex(std::string &text, std::uint8_t b);
// Hex digit pairs from text into bytes; false at anything else.
bool HexBytes(const char *text, std::size_t size, Bytes &bytes);

constexpr std::uint64_t FOUR_GIB = 0x100000000ull;

} // namespace image::detail

#endif
