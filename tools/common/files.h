// Reading a whole file, for the programs here that take one.
#ifndef UARTMEM_TOOLS_FILES_H
#define UARTMEM_TOOLS_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Appends file's bytes to bytes; 0, or the errno of what failed (a
// directory reads as EISDIR). It stops once more than `most` bytes are in,
// so that a device node or an endless pipe can't take all memory.
int ReadWholeFile(const std::string &file, std::vector<char> &bytes, std::size_t most = SIZE_MAX);

} // namespace tools

#endif
