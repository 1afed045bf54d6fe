// Reading an ELF file's DWARF debug information into an Info.
#ifndef UARTMEM_DEBUGINFO_READER_H
#define UARTMEM_DEBUGINFO_READER_H

#include "debuginfo/model.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace debuginfo {

// Whether this build reads debug information at all: it takes elfutils'
// libdw, which the Windows build lacks.
bool Available();

// The variables and types of the ELF file in data, or false with error set
// to one line saying why there are none: no debug information, this build
// can't read it, or the file breaks a bound that keeps a hostile one from
// taking all memory.
bool Parse(const std::uint8_t *data, std::size_t size, Info &info, std::string &error);

} // namespace debuginfo

#endif
