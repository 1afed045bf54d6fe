// The file that load and verify put against memory, as words.
#ifndef UARTMEM_CLI_INPUT_FILE_H
#define UARTMEM_CLI_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The little-endian word at byte `at`; the bytes a short tail lacks come
// from base.
std::uint32_t WordOf(const Bytes &b, std::size_t at, std::uint32_t base = 0);

std::size_t WordsIn(std::size_t bytes);

// A file to put at address: it must be readable, and its words must stay
// inside the 32-bit address space. False when not, said on stderr.
bool ReadImage(const std::string &file, std::uint32_t address, Bytes &bytes);

#endif
