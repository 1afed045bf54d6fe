// Motorola S-records: "S", a type digit, then count (of the bytes that
// follow), an address of 2, 3 or 4 bytes, data and a checksum: the ones'
// complement of the low byte of the sum of all before it. S0 is a header,
// S1 to S3 data, S5 and S6 the count of data records so far, S7 to S9 the
// end with a start address.
#include "image/pieces.h"
#include "image/records.h"

namespace image {

using namespace detail;

namespace {
// The address bytes of each type; 0 for the reserved S4.
constexpr int ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
} // namespace

Parsed ReadSrec(const std::uint8_t *data, std::size_t size)
{
    Pieces pieces("line");
    std::uint64_t records = 0;
    bool ended = false;
    std::size_t at = 0;
    Line line;
    Bytes r;
    while (NextLine(data, size, at, line)) {
        const auto fail = [&line](std::string what) {
            return Failed(Text("line %zu", line.number), std::move(what));
        };
        if (ended)
            return fail("data after the end record");
        if (line.size < 2 || (line.text[0] != 'S' && line.text[0] != 's') || line.text[1] < '0' ||
            line.text[1] > '9')
            return fail("not a record: it doesn't start with S0 to S9");
        const int type = line.text[1] - '0';
        const int width = ADDRESS_BYTES[type];
        if (width == 0)
            return fail("record type S4 is reserved");
        if (!HexBytes(line.text + 2, line.size - 2, r))
            return fail(line.size % 2 != 0 ? "odd number of hex digits" : "not a hex digit");
        if (r.size() < static_cast<std::size_t>(width) + 2)
            return fail("record too short");
        if (r.size() != 1u + r[0])
            return fail(Text("count says %u bytes follow, the record has %zu", r[0], r.size() - 1));
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < r.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + r[i]);
        const std::uint8_t expected = static_cast<std::uint8_t>(~sum);
        if (r.back() != expected)
            return fail(Text("checksum 0x%02X, should be 0x%02X", r.back(), expected));
        std::uint32_t address = 0;
        for (int i = 0; i < width; ++i)
            address = address << 8 | r[1 + i];
        const std::uint8_t *body = r.data() + 1 + width;
        const std::size_t count = r.size() - 2 - static_cast<std::size_t>(width);
        if (type >= 1 && type <= 3) {
            if (address + std::uint64_t{count} > FOUR_GIB)
                return fail("record past 4 GiB");
            pieces.Add(address, body, count, line.number);
            ++records;
        } else if (type == 5 || type == 6) {
            if (count != 0)
                return fail(Text("an S%d record has no data", type));
            if (address != (records & (type == 5 ? 0xFFFFu : 0xFFFFFFu)))
                return fail(Text("record count says %u, the file has %llu so far",
                                 static_cast<unsigned>(address),
                                 static_cast<unsigned long long>(records)));
        } else if (type >= 7) {
            if (count != 0)
                return fail(Text("an S%d record has no data", type));
            ended = true;
        }
    }
    if (!ended)
        return Failed(Text("line %zu", line.number + 1),
                      "no end record (S7, S8 or S9): the file is cut short");
    return pieces.Finish();
}

namespace detail {

std::string SrecRecord(int type, std::uint32_t address, const std::uint8_t *data, std::size_t size)
{
    const int width = ADDRESS_BYTES[type];
    const unsigned count = static_cast<unsigned>(width + size + 1);
    std::string text = Text("S%d%02X", type, count);
    std::uint8_t sum = static_cast<std::uint8_t>(count);
    for (int i = width - 1; i >= 0; --i) {
        const std::uint8_t b = static_cast<std::uint8_t>(address >> (8 * i));
        AppendHex(text, b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    for (std::size_t i = 0; i < size; ++i) {
        AppendHex(text, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    return text + Text("%02X\n", static_cast<std::uint8_t>(~sum));
}

} // namespace detail
} // namespace image
