// Reading a CMSIS-SVD file into a Device.
#ifndef UARTMEM_SVD_READER_H
#define UARTMEM_SVD_READER_H

#include "device.h"

#include <string>

namespace svd {

// The device in file, or false with error set to one line that names the
// file and what is wrong with it (and where, for a malformed one).
bool Load(const std::string &file, Device &device, std::string &error);
// The same from text in memory, which the parser changes as it goes.
bool Parse(std::vector<char> &text, Device &device, std::string &error);

} // namespace svd

#endif
