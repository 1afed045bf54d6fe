// The file that load and verify put against memory, read as a stream: "-"
// is standard input, and memory stays bounded whatever the size.
#ifndef UARTMEM_CLI_INPUT_FILE_H
#define UARTMEM_CLI_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile();

    // Opens it (false, said on stderr, when it can't be read), for Head to
    // say what it is before From says where it goes.
    bool Open(const std::string &file);
    // It is to be put from address on: false, said, when its size is known
    // (a regular file) and its words would run past 0xFFFFFFFF.
    bool From(std::uint32_t address);
    // Its first bytes (up to n, fewer only at its end), which Words and
    // ReadAll still give: enough to tell a format by.
    const std::vector<unsigned char> &Head(std::size_t n);
    // All of it (what Head took included) into bytes; false, said, when a
    // read fails. More than most bytes is an InputError.
    bool ReadAll(std::vector<unsigned char> &bytes, std::size_t most);
    // The name to show: the file's, or "standard input".
    const std::string &Name() const { return name_; }
    // The words it holds, when known before reading (a regular file); else 0.
    std::uint32_t KnownWords() const { return knownWords_; }

    // Up to `most` words into values: the count, fewer only at the end; the
    // last may be partial, its missing high bytes 0 (Completed fills them).
    // -1 on a read error, or when the input goes on past
    // 0xFFFFFFFF (said on stderr).
    std::int64_t Words(std::uint32_t *values, std::uint32_t most);
    // Bytes read so far, and how many of the last word's bytes the input
    // has (4 unless it ended inside a word).
    std::uint64_t Bytes() const { return bytes_; }
    unsigned TailBytes() const { return tail_; }

private:
    bool Fail(int error);
    // Up to n bytes, Head's first.
    std::size_t Take(unsigned char *to, std::size_t n);

    std::string name_;
    std::FILE *in_ = nullptr;
    bool owned_ = false;
    std::uint64_t left_ = 0; // bytes the address space still has room for
    std::uint64_t bytes_ = 0;
    std::uint32_t knownWords_ = 0;
    unsigned tail_ = 4;
    bool regular_ = false;
    std::uint64_t size_ = 0; // a regular file's
    std::vector<unsigned char> head_;
    std::size_t headTaken_ = 0;
};

// The word to compare or write for a partial last word: its `have` low
// bytes from the input, the rest from base.
std::uint32_t Completed(std::uint32_t input, unsigned have, std::uint32_t base);

#endif
