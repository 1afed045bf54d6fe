#include "input_file.h"

#include "commands.h"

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

bool InputFile::Open(const std::string &file)
{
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
    regular_ = known && (st.st_mode & S_IFMT) == S_IFREG;
    size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

bool InputFile::From(std::uint32_t address)
{
    // The last word starts at 0xFFFFFFFC at most (or below an unaligned
    // address's last word).
    left_ = 4 * ((0xFFFFFFFFull - address) / 4 + 1);
    if (regular_) {
        if (size_ > left_) {
            std::fprintf(stderr, "uartmem: %s runs past address 0xFFFFFFFF\n", name_.c_str());
            return false;
        }
        knownWords_ = static_cast<std::uint32_t>((size_ + 3) / 4);
    }
    return true;
}

const std::vector<unsigned char> &InputFile::Head(std::size_t n)
{
    std::size_t got = head_.size();
    head_.resize(std::max(n, got));
    while (got < n) {
        const std::size_t k = std::fread(head_.data() + got, 1, n - got, in_);
        if (k == 0)
            break;
        got += k;
    }
    head_.resize(got);
    return head_;
}

std::size_t InputFile::Take(unsigned char *to, std::size_t n)
{
    const std::size_t fromHead = std::min(n, head_.size() - headTaken_);
    std::copy(head_.begin() + static_cast<std::ptrdiff_t>(headTaken_),
              head_.begin() + static_cast<std::ptrdiff_t>(headTaken_ + fromHead), to);
    headTaken_ += fromHead;
    return fromHead < n ? fromHead + std::fread(to + fromHead, 1, n - fromHead, in_) : n;
}

bool InputFile::ReadAll(std::vector<unsigned char> &bytes, std::size_t most)
{
    bytes.clear();
    unsigned char chunk[65536];
    for (;;) {
        const std::size_t n = Take(chunk, sizeof chunk);
        if (n == 0)
            break;
        if (bytes.size() + n > most)
            throw InputError{name_ + ": larger than " + std::to_string(most >> 20) +
                             " MiB, more than an image file holds"};
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (std::ferror(in_))
        return Fail(errno);
    bytes_ = bytes.size();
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
        const std::size_t n = Take(b.data() + got, want - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got < want && std::ferror(in_)) {
        Fail(errno);
        return -1;
    }
    // Full, and no room left: one byte more says whether the input goes on.
    if (got == want && want == room && Take(b.data() + got, 1) == 1) {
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
