#include "image/pieces.h"

#include "numbers.h"

#include <algorithm>
#include <cstdio>

namespace image::detail {

void Pieces::Add(std::uint32_t address, const std::uint8_t *data, std::size_t size,
                 std::size_t origin)
{
    if (size == 0)
        return;
    pieces_.push_back({address, pool_.size(), size, origin});
    pool_.insert(pool_.end(), data, data + size);
}

Parsed Pieces::Finish()
{
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece &a, const Piece &b) {
        return a.address != b.address ? a.address < b.address : a.origin < b.origin;
    });
    Parsed parsed;
    auto &segments = parsed.image.segments;
    std::uint64_t end = 0;     // past the bytes so far
    std::size_t endOrigin = 0; // the piece that reaches end
    for (const Piece &p : pieces_) {
        if (!segments.empty() && p.address < end) {
            // Two pieces for one byte: which is meant can't be known.
            const std::size_t later = std::max(p.origin, endOrigin);
            const std::size_t earlier = std::min(p.origin, endOrigin);
            return Failed(Text("%s %zu", kind_, later),
                          Text("overlaps %s %zu at 0x%08x", kind_, earlier,
                               static_cast<unsigned>(p.address)));
        }
        if (segments.empty() || p.address != end)
            segments.push_back({p.address, {}});
        Bytes &bytes = segments.back().bytes;
        bytes.insert(bytes.end(), pool_.begin() + static_cast<std::ptrdiff_t>(p.at),
                     pool_.begin() + static_cast<std::ptrdiff_t>(p.at + p.size));
        end = std::uint64_t{p.address} + p.size;
        endOrigin = p.origin;
    }
    return parsed;
}

Parsed Failed(std::string where, std::string what)
{
    Parsed parsed;
    parsed.problem = Problem{std::move(where), std::move(what)};
    return parsed;
}

std::string Text(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

bool NextLine(const std::uint8_t *data, std::size_t size, std::size_t &at, Line &line)
{
    while (at < size) {
        const std::size_t start = at;
        while (at < size && data[at] != '\n')
            ++at;
        std::size_t end = at;
        if (at < size)
            ++at; // the '\n'
        ++line.number;
        while (end > start &&
               (data[end - 1] == '\r' || data[end - 1] == ' ' || data[end - 1] == '\t'))
            --end;
        std::size_t first = start;
        while (first < end && (data[first] == ' ' || data[first] == '\t'))
            ++first;
        if (first == end)
            continue;
        line.text = reinterpret_cast<const char *>(data + first);
        line.size = end - first;
        return true;
    }
    return false;
}

void AppendHex(std::string &text, std::uint8_t b)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    text += DIGITS[b >> 4];
    text += DIGITS[b & 0xF];
}

bool HexBytes(const char *text, std::size_t size, Bytes &bytes)
{
    bytes.clear();
    if (size % 2 != 0)
        return false;
    for (std::size_t i = 0; i < size; i += 2) {
        const int high = tools::HexDigit(text[i]), low = tools::HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

} // namespace image::detail
