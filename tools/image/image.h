// Firmware images as plain data: the bytes a file puts at each address.
// The readers and writers here are pure functions over bytes in memory (no
// files, no port), so each can be tested from a table and fuzzed alone.
#ifndef UARTMEM_IMAGE_IMAGE_H
#define UARTMEM_IMAGE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image {

using Bytes = std::vector<std::uint8_t>;

struct Segment {
    std::uint32_t address = 0;
    Bytes bytes;
};
inline bool operator==(const Segment &a, const Segment &b)
{
    return a.address == b.address && a.bytes == b.bytes;
}

// Sorted by address, none empty, none overlapping, none past 4 GiB, and
// touching segments merged: what a reader gives is ready to write.
struct Image {
    std::vector<Segment> segments;
};

enum class Format { Bin, Elf, Ihex, Srec };

// What is wrong with a file and where: "line 12", "program header 3".
struct Problem {
    std::string where;
    std::string what;
};

struct Parsed {
    Image image;
    std::optional<Problem> problem; // set: the image is empty
};

// By content: ELF's magic, a first line that starts ':' (Intel HEX) or
// S0 to S3 (S-records); anything else is a raw binary.
Format Detect(const std::uint8_t *data, std::size_t size);
std::optional<Format> FormatNamed(const std::string &name); // bin, elf, ihex, srec
const char *NameOf(Format format);

// The bytes of a file in that format. A raw binary is put at address.
Parsed ReadRaw(const std::uint8_t *data, std::size_t size, std::uint32_t address);
Parsed ReadElf(const std::uint8_t *data, std::size_t size);
Parsed ReadIhex(const std::uint8_t *data, std::size_t size);
Parsed ReadSrec(const std::uint8_t *data, std::size_t size);
Parsed Read(Format format, const std::uint8_t *data, std::size_t size);

std::uint64_t SizeOf(const Image &image);
std::uint64_t Lowest(const Image &image); // 0 for an empty image
// The image shifted so its lowest byte lands at lowest; nothing if that
// takes it past 4 GiB.
std::optional<Image> Moved(const Image &image, std::uint32_t lowest);

// The words an image touches, in address order. A run of whole words has
// mask 0xFFFFFFFF; a word the image fills only in part is a run of its own
// with the mask of the bytes it gives (the others are the target's, kept
// by reading the word first).
struct WordRun {
    std::uint32_t address = 0; // word-aligned
    std::vector<std::uint32_t> words;
    std::uint32_t mask = 0xFFFFFFFFu;
};
std::vector<WordRun> WordRuns(const Image &image);

// Text formats written a piece at a time, as a dump reads the target:
// 16 data bytes a line, lines cut where the address jumps (and, for Intel
// HEX, at each 64 KiB), then the end record.
struct Writer {
    Format format = Format::Ihex; // Ihex or Srec
    std::string header;           // an S-record file's S0 text
    bool started = false;
    std::uint32_t next = 0;  // the address after pending
    Bytes pending;           // at most one line's bytes
    std::uint32_t upper = 0; // Intel HEX: the extended linear address in force
};
std::string WriteSome(Writer &writer, std::uint32_t address, const std::uint8_t *data,
                      std::size_t size);
std::string WriteEnd(Writer &writer);
// A whole image in one go.
std::string Write(Format format, const Image &image, const std::string &header = "");

} // namespace image

#endif
