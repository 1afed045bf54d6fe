/*
 * Turns the bytes of a typed place into a Value and printable text, and typed text back into
 * bytes. Decode strips the type, gathers the place's bits into a 64-bit integer and interprets
 * them by type kind and encoding; Show then formats the result. Encode goes the other way: it
 * picks a parser by type, which yields bits or an error, and writes those bits over the ones in
 * the buffer. Char arrays take a separate route in both directions, escaped on the way out and
 * unescaped on the way in. No state is kept between calls.
 */
#include "debuginfo/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace debuginfo {

namespace {

// A char array set from a line of text: past this, a mistake.
constexpr std::uint64_t MOST_TEXT = 1u << 16;

// The bits of the place: a bitfield's, or its first `bytes` bytes.
std::uint64_t Bits(const std::vector<std::uint8_t> &bytes, unsigned offset, unsigned width)
{
    // Bits are numbered from the lowest bit of the first byte, and the walk goes from the highest
    // down, so each shift leaves the first one on top. With bytes 50 03 (hex), offset 4 and width
    // 8, the low nibble of the result is 5 and the high one 3, giving 0x35.
    std::uint64_t v = 0;
    for (unsigned i = width; i-- > 0;) {
        const unsigned at = offset + i;
        // A bit past the end of the buffer reads as 0 instead of indexing outside it.
        const unsigned bit =
            at / 8 < bytes.size() ? (static_cast<unsigned>(bytes[at / 8]) >> (at % 8)) & 1u : 0u;
        v = v << 1 | bit;
    }
    return v;
}

// The inverse of Bits, with the same numbering. Bits outside offset and width keep their values,
// which is what preserves the neighbours of a bitfield.
void PutBits(std::vector<std::uint8_t> &bytes, unsigned offset, unsigned width, std::uint64_t v)
{
    for (unsigned i = 0; i < width; ++i) {
        const unsigned at = offset + i;
        // Positions only rise, so once one is past the buffer the rest are too.
        if (at / 8 >= bytes.size())
            return;
        const auto mask = static_cast<std::uint8_t>(1u << (at % 8));
        const bool set = (v >> i) & 1u;
        bytes[at / 8] =
            static_cast<std::uint8_t>(set ? bytes[at / 8] | mask : bytes[at / 8] & ~mask);
    }
}

// Expects v to have nothing set above width, as Bits leaves it.
std::uint64_t SignExtend(std::uint64_t v, unsigned width)
{
    // Widths of 0 and above 64 would make the shift below undefined, and a full 64 bits need no
    // extension.
    if (width == 0 || width >= 64)
        return v;
    const std::uint64_t sign = 1ull << (width - 1);
    // Flipping the sign bit and subtracting it borrows through the upper bits only when it was
    // set. For width 4, 0xD becomes 5, then 5 - 8 = -3; 0x5 becomes 0xD, then 13 - 8 = 5.
    return (v ^ sign) - sign;
}

bool IsSigned(Encoding e)
{
    return e == Encoding::Signed || e == Encoding::SignedChar;
}

// One UTF-8 sequence's length at text[i], or 0 for a byte that starts none.
std::size_t Utf8Length(const std::string &text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    // The count of leading 1 bits gives the length: 110 starts two bytes, 1110 three, 11110 four.
    // A continuation byte (10) matches none and yields 0.
    const std::size_t n = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    // A sequence cut off by the end of the text is refused, as are 0xC0 and 0xC1, which could only
    // encode characters that fit in one byte.
    if (n == 0 || i + n > text.size() || (n == 2 && c < 0xC2))
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
            return 0;
    // The fallback to i keeps the index in range when a single-byte character ends the text; c1 is
    // consulted only for three and four byte sequences.
    const auto c1 = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
    if ((n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 >= 0xA0) ||
        (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && c > 0xF4) ||
        (n == 4 && c == 0xF4 && c1 >= 0x90))
        return 0; // overlong, a surrogate, or past U+10FFFF
    return n;
}

std::string Escaped(const std::string &raw)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        // Control characters and DEL get length 0 although they are valid UTF-8, so they end up as
        // \xNN unless they have a short escape.
        const std::size_t n = c >= 0x20 && c != 0x7F ? Utf8Length(raw, i) : 0;
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\n' || c == '\t' || c == '\r') {
            text += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
        } else if (n == 0) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else {
            // A whole sequence is copied at once and i moved past it, hence the continue that
            // skips the single step below.
            text += raw.substr(i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return text;
}

// An array with no NUL is taken to its full length.
std::string Text(const std::vector<std::uint8_t> &bytes)
{
    std::string raw;
    for (std::uint8_t b : bytes) {
        if (b == 0)
            break;
        raw += static_cast<char>(b);
    }
    return Escaped(raw);
}

// Runs from the last byte to the first, so little-endian bytes read as one number: 34 12 gives
// 0x1234.
std::string HexBytes(const std::vector<std::uint8_t> &bytes)
{
    std::string text = "0x";
    for (std::size_t i = bytes.size(); i-- > 0;) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

} // namespace

Value Decode(const Info &info, const Place &place, const std::vector<std::uint8_t> &bytes)
{
    Value v;
    const Type *t = TypeAt(info, Strip(info, place.type));
    const std::uint64_t size = BytesOf(info, place);
    // A width of 0 stands for a place too large for 64 bits, which falls back to raw hex below.
    const unsigned width = place.bitSize != 0 ? place.bitSize
                           : size > 8         ? 0
                                              : static_cast<unsigned>(8 * size);
    // The kind is still Raw here, so an unknown type or too few bytes shows whatever bytes there
    // are.
    if (t == nullptr || bytes.size() < size) {
        v.text = HexBytes(bytes);
        return v;
    }
    // Must come before the scalar test, which would send a char array to raw hex.
    if (IsText(info, place.type) && place.bitSize == 0) {
        v.kind = Value::Text;
        v.text = Text(bytes);
        return v;
    }
    const bool scalar = t->kind == Type::Base || t->kind == Type::Enum || t->kind == Type::Pointer;
    if (!scalar || width == 0 || width > 64) {
        v.text = HexBytes(bytes);
        return v;
    }
    v.bits = Bits(bytes, place.bitOffset, width);
    if (t->kind == Type::Pointer) {
        v.kind = Value::Pointer;
    } else if (t->kind == Type::Enum) {
        v.kind = Value::Enum;
        // Extended before the lookup because enumerator values are compared as 64 bits: a one-byte
        // 0xFF has to become all ones to match -1.
        if (t->encoding == Encoding::Signed)
            v.bits = SignExtend(v.bits, width);
        // There is no early exit, so of several enumerators with the same value the last one names
        // it.
        for (const Enumerator &e : t->enumerators)
            if (static_cast<std::uint64_t>(e.value) == v.bits)
                v.text = e.name;
    } else if (t->encoding == Encoding::Float && place.bitSize == 0 && (size == 4 || size == 8)) {
        v.kind = Value::Float;
        // A four-byte float is rebuilt from its own 32 bits and then widened, since number is a
        // double.
        if (size == 4) {
            float f;
            const auto b = static_cast<std::uint32_t>(v.bits);
            std::memcpy(&f, &b, sizeof f);
            v.number = f;
        } else {
            std::memcpy(&v.number, &v.bits, sizeof v.number);
        }
    } else if (t->encoding == Encoding::Bool) {
        v.kind = Value::Bool;
    } else if (IsSigned(t->encoding)) {
        v.kind = Value::Signed;
        v.bits = SignExtend(v.bits, width);
    } else if (t->encoding == Encoding::Unsigned || t->encoding == Encoding::UnsignedChar) {
        v.kind = Value::Unsigned;
    } else {
        // An encoding with no case above stays Raw and is shown by its bytes.
        v.text = HexBytes(bytes);
    }
    return v;
}

std::string Show(const Value &v)
{
    char text[40];
    switch (v.kind) {
    case Value::Signed:
        return std::to_string(static_cast<std::int64_t>(v.bits));
    case Value::Unsigned:
        return std::to_string(v.bits);
    case Value::Float:
        // The fewest digits that read back as the same number.
        for (int digits = 6; digits <= 17; ++digits) {
            // %g drops trailing zeros, so 1.5 stops at six digits as "1.5"; 17 digits are enough
            // for any double. NaN never equals itself, so it needs its own test to end the loop.
            std::snprintf(text, sizeof text, "%.*g", digits, v.number);
            if (std::strtod(text, nullptr) == v.number || std::isnan(v.number))
                break;
        }
        return text;
    case Value::Bool:
        return v.bits ? "true" : "false";
    case Value::Enum:
        // An empty name means no enumerator matched, and the number is shown instead.
        return v.text.empty() ? std::to_string(static_cast<std::int64_t>(v.bits)) : v.text;
    case Value::Text: {
        // Only the quotes are escaped here: Decode has already escaped backslashes and control
        // characters, and doing it again would double them.
        std::string quoted = "\"";
        for (char c : v.text)
            quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        return quoted + "\"";
    }
    case Value::Pointer:
        // Eight digits is a minimum, so a wider address prints in full.
        std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v.bits));
        return text;
    case Value::Raw:
        return v.text;
    }
    return v.text;
}

const char *KindName(Value::Kind kind)
{
    switch (kind) {
    case Value::Signed:
        return "signed";
    case Value::Unsigned:
        return "unsigned";
    case Value::Float:
        return "float";
    case Value::Bool:
        return "bool";
    case Value::Enum:
        return "enum";
    case Value::Text:
        return "text";
    case Value::Pointer:
        return "pointer";
    case Value::Raw:
        return "raw";
    }
    return "raw";
}

// Undoes Escaped and Show's quote escape. On failure, bytes holds what was decoded up to the bad
// escape.
bool Unescape(const std::string &text, std::string &bytes)
{
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // A lone backslash at the end has nothing to escape.
        if (++i == text.size())
            return false;
        const char c = text[i];
        if (c == 'x') {
            // At the very end of the text this gives an empty string, which the size test below
            // refuses.
            const std::string hex = text.substr(i + 1, 2);
            char *end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (hex.size() != 2 || end != hex.c_str() + 2)
                return false;
            bytes += static_cast<char>(v);
            // Lands on the second digit; the loop's own step moves past it.
            i += 2;
        } else if (c == 'n' || c == 't' || c == 'r' || c == '0') {
            bytes += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : '\0';
        } else if (c == '\\' || c == '"') {
            bytes += c;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

// Decimal or 0x hex, with a - before a decimal one; magnitude and sign.
bool Integer(const std::string &text, std::uint64_t &magnitude, bool &negative, bool &hex)
{
    negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    // A bare "0x" doesn't count as hex and then fails as decimal at the x.
    hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const std::string body = hex ? digits.substr(2) : digits;
    if (body.empty() || (hex && negative))
        return false;
    magnitude = 0;
    for (char c : body) {
        const int d = c >= '0' && c <= '9'          ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
        const std::uint64_t base = hex ? 16 : 10;
        // Tests for overflow before it happens: magnitude * base + d fits exactly when magnitude
        // is at most (max - d) / base.
        if (d < 0 || magnitude > (UINT64_MAX - static_cast<std::uint64_t>(d)) / base)
            return false;
        magnitude = magnitude * base + static_cast<std::uint64_t>(d);
    }
    return true;
}

// The integer's bits in width, in range for a signed or unsigned type.
bool IntegerBits(const std::string &text, unsigned width, bool isSigned, std::uint64_t &bits,
                 std::string &error)
{
    std::uint64_t m = 0;
    bool negative = false, hex = false;
    if (!Integer(text, m, negative, hex)) {
        error = "'" + text + "' is not a number (decimal, or hex after 0x)";
        return false;
    }
    // Shifting by 64 is undefined, so the full width has its own case.
    const std::uint64_t all = width >= 64 ? UINT64_MAX : (1ull << width) - 1;
    const std::uint64_t most = isSigned && !hex ? all >> 1 : all; // hex gives the bits themselves
    // For 8 signed bits, decimal runs from -128 (magnitude 128) to 127, while hex may go up to
    // 0xFF. For an unsigned type the limit is 0, so -1 is refused.
    const std::uint64_t least = isSigned ? (all >> 1) + 1 : 0;    // a negative one's magnitude
    if ((negative && m > least) || (!negative && m > most)) {
        error = text + " does not fit " + (isSigned ? "a signed " : "an unsigned ") +
                std::to_string(width) + "-bit value";
        return false;
    }
    // Two's complement negation cut to the width: -3 in 8 bits becomes 0xFD.
    bits = (negative ? ~m + 1 : m) & all;
    return true;
}

// Called with a size of 4 or 8 only; anything but 8 is handled as a four-byte float.
bool FloatBits(const std::string &text, std::uint64_t size, std::uint64_t &bits, std::string &error)
{
    char *end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text, so trailing characters such as those in
    // "1.5abc" are an error.
    if (text.empty() || end != text.c_str() + text.size()) {
        error = "'" + text + "' is not a number";
        return false;
    }
    if (size == 8) {
        std::memcpy(&bits, &d, sizeof d);
        return true;
    }
    // Checked as a double, because converting a finite value beyond the largest float is
    // undefined. Infinities and NaN pass through to the conversion.
    if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) {
        error = text + " is past a float's range";
        return false;
    }
    const auto f = static_cast<float>(d);
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    bits = b;
    return true;
}

// Needs bytes to hold at least size bytes already, which Encode sees to.
bool SetText(std::size_t size, const std::string &typed, std::vector<std::uint8_t> &bytes,
             std::string &error)
{
    std::string text = typed;
    // Quotes are dropped only as a pair, so a single one at either end stays part of the text.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    std::string raw;
    if (!Unescape(text, raw)) {
        error = "'" + typed + "' has an escape other than \\\\ \\\" \\n \\t \\r \\0 \\xNN";
        return false;
    }
    // Text that fills the array exactly is accepted and leaves no room for a NUL; Text reads such
    // an array to its end.
    if (raw.size() > size) {
        error = "the text is " + std::to_string(raw.size()) + " bytes, past the array's " +
                std::to_string(size);
        return false;
    }
    // The rest cleared, so that no old text shows after the new.
    std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), std::uint8_t{0});
    std::memcpy(bytes.data(), raw.data(), raw.size());
    return true;
}

std::string Names(const Type &t)
{
    std::string names;
    for (std::size_t i = 0; i < t.enumerators.size() && i < 12; ++i)
        names += (i ? ", " : "") + t.enumerators[i].name;
    return names + (t.enumerators.size() > 12 ? ", ..." : "");
}

} // namespace

bool Encode(const Info &info, const Place &place, const std::string &typed,
            std::vector<std::uint8_t> &bytes, std::string &error)
{
    const Type *t = TypeAt(info, Strip(info, place.type));
    const std::uint64_t size = BytesOf(info, place);
    const bool text = IsText(info, place.type) && place.bitSize == 0;
    const bool scalar =
        t && (t->kind == Type::Base || t->kind == Type::Enum || t->kind == Type::Pointer);
    // Wider than 64 bits is no number this takes; text past MOST_TEXT no one types.
    if ((!text && (!scalar || size == 0 || size > 8 || place.bitSize > 64)) ||
        (text && size > MOST_TEXT)) {
        error = place.label + " is " + Spell(info, place.type) +
                (text ? ": too long to set as text" : ": set one of its members or elements");
        return false;
    }
    // Existing content is kept, since a bitfield's neighbours are in it; only a short buffer is
    // extended, with zeros.
    if (bytes.size() < size)
        bytes.resize(static_cast<std::size_t>(size), 0);
    if (text)
        return SetText(static_cast<std::size_t>(size), typed, bytes, error);
    const unsigned width = place.bitSize != 0 ? place.bitSize : static_cast<unsigned>(8 * size);
    std::uint64_t bits = 0;
    bool ok = true;
    if (t->kind == Type::Base && t->encoding == Encoding::Float && place.bitSize == 0 &&
        (size == 4 || size == 8)) {
        ok = FloatBits(typed, size, bits, error);
    } else if (t->kind == Type::Base && t->encoding == Encoding::Bool) {
        ok = typed == "true" || typed == "false" || typed == "1" || typed == "0";
        bits = typed == "true" || typed == "1";
        if (!ok)
            error = "'" + typed + "' is not a bool: true, false, 1 or 0";
    } else if (t->kind == Type::Enum) {
        const Enumerator *named = nullptr;
        for (const Enumerator &e : t->enumerators)
            if (e.name == typed)
                named = &e;
        const std::uint64_t all = width >= 64 ? UINT64_MAX : (1ull << width) - 1;
        // The mask cuts a negative enumerator to the place: -1 in 8 bits is stored as 0xFF. A text
        // that matches no name is tried as a number.
        if (named != nullptr)
            bits = static_cast<std::uint64_t>(named->value) & all;
        else if (!IntegerBits(typed, width, t->encoding == Encoding::Signed, bits, error))
            ok = false, error += "; its names: " + Names(*t);
    } else {
        // Pointers are parsed as unsigned.
        ok = IntegerBits(typed, width, t->kind == Type::Base && IsSigned(t->encoding), bits, error);
    }
    // A refused text leaves the place's bits as they were.
    if (ok)
        PutBits(bytes, place.bitOffset, width, bits);
    return ok;
}

} // namespace debuginfo
