// Intel HEX: ":" then count, 16-bit offset, type, data and a checksum that
// brings the record's bytes to 0 mod 256. Types 00 data, 01 end of file,
// 02 and 04 the segment or linear base for the offsets that follow, 03 and
// 05 a start address (nothing to load).
#include "image/pieces.h"
#include "image/records.h"

namespace image {

using namespace detail;

Parsed ReadIhex(const std::uint8_t *data, std::size_t size)
{
    Pieces pieces("line");
    std::uint64_t base = 0;
    bool ended = false;
    std::size_t at = 0;
    Line line;
    Bytes r;
    while (NextLine(data, size, at, line)) {
        const auto fail = [&line](std::string what) {
            return Failed(Text("line %zu", line.number), std::move(what));
        };
        if (ended)
            return fail("data after the end-of-file record");
        if (line.text[0] != ':')
            return fail("not a record: it doesn't start with ':'");
        if (!HexBytes(line.text + 1, line.size - 1, r))
            return fail(line.size % 2 == 0 ? "odd number of hex digits" : "not a hex digit");
        if (r.size() < 5)
            return fail("record too short");
        if (r.size() != 5u + r[0])
            return fail(Text("count says %u data bytes, the record has %zu", r[0], r.size() - 5));
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < r.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + r[i]);
        const std::uint8_t expected = static_cast<std::uint8_t>(-sum);
        if (r.back() != expected)
            return fail(Text("checksum 0x%02X, should be 0x%02X", r.back(), expected));
        const std::uint8_t count = r[0], type = r[3];
        const std::uint32_t offset = static_cast<std::uint32_t>(r[1] << 8 | r[2]);
        const std::uint8_t *body = r.data() + 4;
        const auto takes = [&](std::uint8_t n) { return count == n; };
        switch (type) {
        case 0x00: {
            const std::uint64_t address = base + offset;
            if (address + count > FOUR_GIB)
                return fail("record past 4 GiB");
            pieces.Add(static_cast<std::uint32_t>(address), body, count, line.number);
            break;
        }
        case 0x01:
            if (!takes(0))
                return fail("an end-of-file record (01) has no data");
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (!takes(2))
                return fail(Text("a type %02X record takes 2 data bytes", type));
            base = std::uint64_t{static_cast<std::uint32_t>(body[0] << 8 | body[1])}
                   << (type == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            if (!takes(4))
                return fail(Text("a type %02X record takes 4 data bytes", type));
            break;
        default:
            return fail(Text("record type %02X unknown", type));
        }
    }
    if (!ended)
        return Failed(Text("line %zu", line.number + 1),
                      "no end-of-file record (01): the file is cut short");
    return pieces.Finish();
}

namespace detail {

std::string IhexRecord(std::uint8_t type, std::uint16_t offset, const std::uint8_t *data,
                       std::size_t size)
{
    std::string text = Text(":%02X%04X%02X", static_cast<unsigned>(size), offset, type);
    std::uint8_t sum = static_cast<std::uint8_t>(size + (offset >> 8) + offset + type);
    for (std::size_t i = 0; i < size; ++i) {
        AppendHex(text, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    return text + Text("%02X\n", static_cast<std::uint8_t>(-sum));
}

} // namespace detail
} // namespace image
