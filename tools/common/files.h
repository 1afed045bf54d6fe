// Reading a whole file, for the programs here that take one.
#ifndef UARTMEM_TOOLS_FILES_H
#define UARTMEM_TOOLS_FILES_H

#include <string>
#include <vector>

namespace tools {

// Appends file's bytes to bytes; 0, or the errno of what failed (a
// directory reads as EISDIR).
int ReadWholeFile(const std::string &file, std::vector<char> &bytes);

} // namespace tools

#endif
