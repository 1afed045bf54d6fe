// One record of each text format, for the writer in image.cpp.
#ifndef UARTMEM_IMAGE_RECORDS_H
#define UARTMEM_IMAGE_RECORDS_H

#include "image/image.h"

namespace image::detail {

// Each with its checksum and a newline.
std::string IhexRecord(std::uint8_t type, std::uint16_t offset, const std::uint8_t *data,
                       std::size_t size);
// type 0 to 9; the address takes the type's width.
std::string SrecRecord(int type, std::uint32_t address, const std::uint8_t *data, std::size_t size);

} // namespace image::detail

#endif
