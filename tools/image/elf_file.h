// The headers of an ELF file, each field read through bounds checks: what
// the segment and symbol readers share.
#ifndef UARTMEM_IMAGE_ELF_FILE_H
#define UARTMEM_IMAGE_ELF_FILE_H

#include "image/image.h"

namespace image::detail {

struct ElfFile {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    bool wide = false; // 64-bit
    std::uint16_t machine = 0;
    std::uint64_t phoff = 0, phnum = 0, phentsize = 0;
    std::uint64_t shoff = 0, shnum = 0, shentsize = 0, shstrndx = 0;

    // A little-endian field of n bytes at offset (inside the file).
    std::uint64_t At(std::uint64_t offset, int n) const;
    // Whether [offset, offset + length) lies inside the file.
    bool Holds(std::uint64_t offset, std::uint64_t length) const;
    // A field of a 32-bit layout at a32 or of a 64-bit layout at a64; n32
    // bytes wide in the first, n64 in the second.
    std::uint64_t Field(std::uint64_t base, int a32, int n32, int a64, int n64) const
    {
        return wide ? At(base + static_cast<std::uint64_t>(a64), n64)
                    : At(base + static_cast<std::uint64_t>(a32), n32);
    }
};

// The ELF header read and its tables checked to lie inside the file;
// nothing but the problem when they don't.
std::optional<Problem> OpenElf(const std::uint8_t *data, std::size_t size, ElfFile &elf);

constexpr std::uint16_t EM_ARM = 40;

} // namespace image::detail

#endif
