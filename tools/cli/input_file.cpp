#include "input_file.h"

#include "files.h"

#include <cstdio>
#include <cstring>

std::uint32_t WordOf(const Bytes &b, std::size_t at, std::uint32_t base)
{
    std::uint32_t w = base;
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) {
        w &= ~(0xFFu << (8 * i));
        w |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return w;
}

std::size_t WordsIn(std::size_t bytes)
{
    return (bytes + 3) / 4;
}

bool ReadImage(const std::string &file, std::uint32_t address, Bytes &bytes)
{
    std::vector<char> text;
    if (const int error = tools::ReadWholeFile(file, text)) {
        std::fprintf(stderr, "uartmem: cannot read %s: %s\n", file.c_str(), std::strerror(error));
        return false;
    }
    bytes.assign(text.begin(), text.end());
    if (bytes.empty() || address + 4 * (WordsIn(bytes.size()) - 1) <= 0xFFFFFFFFull)
        return true;
    std::fprintf(stderr, "uartmem: %s runs past address 0xFFFFFFFF\n", file.c_str());
    return false;
}
