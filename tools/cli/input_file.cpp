#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

std::uint32_t Completed(std::uint32_t input, unsigned have, std::uint32_t base)
{
    if (have >= 4)
        return input;
    const std::uint32_t mask = (1u << (8 * have)) - 1;
    return (input & mask) | (base & ~mask);
}

InputFile::~InputFile()
{
    if (in_ != nullptr && owned_)
        std::fclose(in_);
}

bool InputFile::Fail(int error)
{
    std::fprintf(stderr, "uartmem: cannot read %s: %s\n", name_.c_str(), std::strerror(error));
    return false;
}

bool InputFile::Open(const std::string &file, std::uint32_t address)
{
    // The last word starts at 0xFFFFFFFC at most (or below an unaligned
    // address's last word).
    left_ = 4 * ((0xFFFFFFFFull - address) / 4 + 1);
    if (file == "-") {
        name_ = "standard input";
        in_ = stdin;
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        name_ = file;
        in_ = std::fopen(file.c_str(), "rb");
        if (in_ == nullptr)
            return Fail(errno);
        owned_ = true;
    }
#ifdef _WIN32
    struct _stat64 st {};
    const bool known = _fstat64(_fileno(in_), &st) == 0;
#else
    struct stat st {};
    const bool known = fstat(fileno(in_), &st) == 0;
#endif
    if (known && (st.st_mode & S_IFMT) == S_IFDIR)
        return Fail(EISDIR);
    if (known && (st.st_mode & S_IFMT) == S_IFREG) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > left_) {
            std::fprintf(stderr, "uartmem: %s runs past address 0xFFFFFFFF\n", name_.c_str());
            return false;
        }
        knownWords_ = static_cast<std::uint32_t>((size + 3) / 4);
    }
    return true;
}

std::int64_t InputFile::Words(std::uint32_t *values, std::uint32_t most)
{
    if (tail_ < 4)
        return 0; // it ended inside the last word given
    const std::uint64_t room = left_ - bytes_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(4ull * most, room));
    std::vector<unsigned char> b(want + 1);
    std::size_t got = 0;
    while (got < want) {
        const std::size_t n = std::fread(b.data() + got, 1, want - got, in_);
        if (n == 0)
            break;
        got += n;
    }
    if (got < want && std::ferror(in_)) {
        Fail(errno);
        return -1;
    }
    // Full, and no room left: one byte more says whether the input goes on.
    if (got == want && want == room && std::fread(b.data() + got, 1, 1, in_) == 1) {
        std::fprintf(stderr, "uartmem: %s runs past address 0xFFFFFFFF\n", name_.c_str());
        return -1;
    }
    bytes_ += got;
    const std::size_t words = (got + 3) / 4;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4 && 4 * w + i < got; ++i)
            v |= static_cast<std::uint32_t>(b[4 * w + i]) << (8 * i);
        values[w] = v;
    }
    if (got % 4 != 0)
        tail_ = static_cast<unsigned>(got % 4);
    return static_cast<std::int64_t>(words);
}
