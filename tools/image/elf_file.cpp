#include "image/elf_file.h"
#include "image/pieces.h"

namespace image::detail {

std::uint64_t ElfFile::At(std::uint64_t offset, int n) const
{
    std::uint64_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = value << 8 | data[offset + static_cast<std::uint64_t>(i)];
    return value;
}

bool ElfFile::Holds(std::uint64_t offset, std::uint64_t length) const
{
    return offset <= size && length <= size - offset;
}

std::optional<Problem> OpenElf(const std::uint8_t *data, std::size_t size, ElfFile &elf)
{
    const auto bad = [](std::string what) { return Problem{"ELF header", std::move(what)}; };
    if (size < 16 || data[0] != 0x7F || data[1] != 'E' || data[2] != 'L' || data[3] != 'F')
        return bad("not an ELF file");
    if (data[4] != 1 && data[4] != 2)
        return bad(Text("class %u unknown (1 is 32-bit, 2 is 64-bit)", data[4]));
    if (data[5] != 1)
        return bad(data[5] == 2 ? "big-endian: only little-endian files are read"
                                : Text("data encoding %u unknown", data[5]));
    elf.data = data;
    elf.size = size;
    elf.wide = data[4] == 2;
    if (!elf.Holds(0, elf.wide ? 64 : 52))
        return bad("cut short");
    elf.machine = static_cast<std::uint16_t>(elf.At(18, 2));
    elf.phoff = elf.Field(0, 28, 4, 32, 8);
    elf.shoff = elf.Field(0, 32, 4, 40, 8);
    elf.phentsize = elf.Field(0, 42, 2, 54, 2);
    elf.phnum = elf.Field(0, 44, 2, 56, 2);
    elf.shentsize = elf.Field(0, 46, 2, 58, 2);
    elf.shnum = elf.Field(0, 48, 2, 60, 2);
    elf.shstrndx = elf.Field(0, 50, 2, 62, 2);

    // Past 0xFFFF entries, the real counts live in section header 0.
    const std::uint64_t shsize = elf.wide ? 64 : 40, phsize = elf.wide ? 56 : 32;
    if (elf.shoff != 0) {
        if (elf.shentsize < shsize)
            return bad(Text("section headers of %llu bytes, too small",
                            static_cast<unsigned long long>(elf.shentsize)));
        if (!elf.Holds(elf.shoff, shsize))
            return bad("the section headers lie outside the file");
        if (elf.shnum == 0)
            elf.shnum = elf.Field(elf.shoff, 20, 4, 32, 8);
        if (elf.shstrndx == 0xFFFF)
            elf.shstrndx = elf.At(elf.shoff + (elf.wide ? 40 : 24), 4);
        if (elf.phnum == 0xFFFF)
            elf.phnum = elf.At(elf.shoff + (elf.wide ? 44 : 28), 4);
        if (elf.shnum > size / shsize || !elf.Holds(elf.shoff, elf.shnum * elf.shentsize))
            return bad("the section headers lie outside the file");
    } else {
        elf.shnum = 0;
    }
    if (elf.phnum != 0) {
        if (elf.phentsize < phsize)
            return bad(Text("program headers of %llu bytes, too small",
                            static_cast<unsigned long long>(elf.phentsize)));
        if (elf.phnum > size / phsize || !elf.Holds(elf.phoff, elf.phnum * elf.phentsize))
            return bad("the program headers lie outside the file");
    }
    return std::nullopt;
}

} // namespace image::detail
