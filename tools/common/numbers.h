// Numbers as people type them on a command line: decimal or 0x hex, and for
// lengths a k (KiB) or M (MiB) suffix.
#ifndef UARTMEM_TOOLS_NUMBERS_H
#define UARTMEM_TOOLS_NUMBERS_H

#include <cstdint>
#include <optional>
#include <string>

namespace tools {

// A value that fits in 32 bits, or nothing.
std::optional<std::uint32_t> ParseWord(const std::string &text);
// Written as for ParseWord, up to 64 bits (a 64-bit register's value).
std::optional<std::uint64_t> ParseWide(const std::string &text);
// Like ParseWord, with an optional k or M suffix.
std::optional<std::uint32_t> ParseLength(const std::string &text);

// A hex digit's value (either case), or -1.
int HexDigit(char c);

// 0x and at least `digits` hex digits (1 to 16).
std::string Hex(std::uint64_t value, int digits = 8);

} // namespace tools

#endif
