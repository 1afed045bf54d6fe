#include "image/image.h"
#include "image/pieces.h"
#include "image/records.h"

#include <algorithm>

namespace image {

using namespace detail;

Format Detect(const std::uint8_t *data, std::size_t size)
{
    if (size >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F')
        return Format::Elf;
    std::size_t at = 0;
    while (at < size &&
           (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n'))
        ++at;
    // A record file's first line is text; a raw binary that happens to
    // start with ':' or "S1" almost never goes on as text to a line's end.
    std::size_t end = at;
    while (end < size && data[end] != '\n' &&
           ((data[end] >= 0x20 && data[end] < 0x7F) || data[end] == '\r' || data[end] == '\t'))
        ++end;
    if (end < size && data[end] != '\n')
        return Format::Bin;
    if (at < size && data[at] == ':')
        return Format::Ihex;
    if (at + 1 < size && data[at] == 'S' && data[at + 1] >= '0' && data[at + 1] <= '3')
        return Format::Srec;
    return Format::Bin;
}

namespace {
constexpr const char *NAMES[] = {"bin", "elf", "ihex", "srec"};
} // namespace

std::optional<Format> FormatNamed(const std::string &name)
{
    for (int i = 0; i < 4; ++i)
        if (name == NAMES[i])
            return static_cast<Format>(i);
    return std::nullopt;
}

const char *NameOf(Format format)
{
    return NAMES[static_cast<int>(format)];
}

Parsed ReadRaw(const std::uint8_t *data, std::size_t size, std::uint32_t address)
{
    if (std::uint64_t{address} + size > FOUR_GIB)
        return Failed(
            "", Text("%zu bytes at 0x%08x run past 4 GiB", size, static_cast<unsigned>(address)));
    Parsed parsed;
    if (size > 0)
        parsed.image.segments.push_back({address, Bytes(data, data + size)});
    return parsed;
}

Parsed Read(Format format, const std::uint8_t *data, std::size_t size)
{
    switch (format) {
    case Format::Elf:
        return ReadElf(data, size);
    case Format::Ihex:
        return ReadIhex(data, size);
    case Format::Srec:
        return ReadSrec(data, size);
    case Format::Bin:
        break;
    }
    return ReadRaw(data, size, 0);
}

std::uint64_t SizeOf(const Image &image)
{
    std::uint64_t size = 0;
    for (const Segment &s : image.segments)
        size += s.bytes.size();
    return size;
}

std::uint64_t Lowest(const Image &image)
{
    return image.segments.empty() ? 0 : image.segments.front().address;
}

std::optional<Image> Moved(const Image &image, std::uint32_t lowest)
{
    Image moved = image;
    if (moved.segments.empty())
        return moved;
    const Segment &last = moved.segments.back();
    const std::uint64_t end =
        std::uint64_t{last.address} + last.bytes.size() - Lowest(image) + lowest;
    if (end > FOUR_GIB)
        return std::nullopt;
    for (Segment &s : moved.segments)
        s.address = static_cast<std::uint32_t>(s.address - Lowest(image) + lowest);
    return moved;
}

std::vector<WordRun> WordRuns(const Image &image)
{
    std::vector<WordRun> runs;
    const auto put = [&runs](std::uint32_t word, std::uint32_t value, std::uint32_t mask) {
        if (!runs.empty()) {
            WordRun &last = runs.back();
            const std::uint32_t lastWord =
                last.address + 4 * static_cast<std::uint32_t>(last.words.size() - 1);
            if (lastWord == word) { // a word two segments share, each in part
                last.words.back() = (last.words.back() & ~mask) | (value & mask);
                last.mask |= mask;
                return;
            }
            if (mask == 0xFFFFFFFFu && last.mask == 0xFFFFFFFFu && lastWord + 4 == word) {
                last.words.push_back(value);
                return;
            }
        }
        runs.push_back({word, {value}, mask});
    };
    for (const Segment &s : image.segments) {
        std::size_t i = 0;
        while (i < s.bytes.size()) {
            const std::uint32_t at = s.address + static_cast<std::uint32_t>(i);
            const std::uint32_t word = at & ~3u;
            std::uint32_t value = 0, mask = 0;
            for (std::uint32_t b = at - word; b < 4 && i < s.bytes.size(); ++b, ++i) {
                value |= std::uint32_t{s.bytes[i]} << (8 * b);
                mask |= 0xFFu << (8 * b);
            }
            put(word, value, mask);
        }
    }
    return runs;
}

namespace {

constexpr std::size_t LINE = 16;

// The pending line as a record, with an extended linear address record
// first when its upper 16 bits differ from the last one's.
std::string Flush(Writer &w)
{
    if (w.pending.empty())
        return "";
    const std::uint32_t address = w.next - static_cast<std::uint32_t>(w.pending.size());
    std::string text;
    if (w.format == Format::Ihex) {
        if (address >> 16 != w.upper) {
            w.upper = address >> 16;
            const std::uint8_t upper[2] = {static_cast<std::uint8_t>(w.upper >> 8),
                                           static_cast<std::uint8_t>(w.upper)};
            text += IhexRecord(0x04, 0, upper, 2);
        }
        text += IhexRecord(0x00, static_cast<std::uint16_t>(address), w.pending.data(),
                           w.pending.size());
    } else {
        text += SrecRecord(3, address, w.pending.data(), w.pending.size());
    }
    w.pending.clear();
    return text;
}

std::string Start(Writer &w)
{
    if (w.started)
        return "";
    w.started = true;
    if (w.format != Format::Srec)
        return "";
    const std::string &h = w.header;
    return SrecRecord(0, 0, reinterpret_cast<const std::uint8_t *>(h.data()),
                      std::min<std::size_t>(h.size(), 64));
}

} // namespace

std::string WriteSome(Writer &w, std::uint32_t address, const std::uint8_t *data, std::size_t size)
{
    std::string text = Start(w);
    if (!w.pending.empty() && address != w.next)
        text += Flush(w);
    for (std::size_t i = 0; i < size; ++i) {
        if (w.pending.empty())
            w.next = address + static_cast<std::uint32_t>(i);
        w.pending.push_back(data[i]);
        ++w.next;
        // A line ends at 16 bytes, and before its address's upper half
        // changes (an Intel HEX offset has 16 bits).
        if (w.pending.size() == LINE || (w.next & 0xFFFFu) == 0)
            text += Flush(w);
    }
    return text;
}

std::string WriteEnd(Writer &w)
{
    std::string text = Start(w);
    text += Flush(w);
    if (w.format == Format::Ihex)
        text += IhexRecord(0x01, 0, nullptr, 0);
    else
        text += SrecRecord(7, 0, nullptr, 0);
    return text;
}

std::string Write(Format format, const Image &image, const std::string &header)
{
    Writer w;
    w.format = format;
    w.header = header;
    std::string text;
    for (const Segment &s : image.segments)
        text += WriteSome(w, s.address, s.bytes.data(), s.bytes.size());
    return text + WriteEnd(w);
}

} // namespace image
