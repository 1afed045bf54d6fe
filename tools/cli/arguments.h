// The command line's words as numbers, for the commands to take theirs.
#ifndef UARTMEM_CLI_ARGUMENTS_H
#define UARTMEM_CLI_ARGUMENTS_H

#include <cstdint>
#include <string>

// A word of the command line that can't be what it stands for: main says so
// as a usage error of the command (exit 2).
struct UsageError {
    std::string message;
};

// Throw UsageError naming `what` and the form it needs.
std::uint32_t Word(const std::string &text, const char *what);   // 32 bits, decimal or 0x hex
std::uint32_t Length(const std::string &text, const char *what); // with k or M
// A word's address (ADDR) as Word gives it, with a warning on stderr when
// it isn't a multiple of 4: the wire takes it, most targets don't.
std::uint32_t WordAddress(const std::string &text, const char *what);
// COUNT words from address on must stay inside the 32-bit address space.
void CheckRange(std::uint32_t address, std::uint64_t words);

#endif
