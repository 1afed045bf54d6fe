// A scalar place's bytes as the value its type gives them, and back.
// Bytes are the target's, little-endian, starting at the place's address.
#ifndef UARTMEM_DEBUGINFO_VALUES_H
#define UARTMEM_DEBUGINFO_VALUES_H

#include "debuginfo/paths.h"

namespace debuginfo {

struct Value {
    enum Kind { Signed, Unsigned, Float, Bool, Enum, Text, Pointer, Raw };
    Kind kind = Raw;
    std::uint64_t bits = 0; // the integer as stored (Signed: two's complement, sign-extended)
    double number = 0;      // Float
    std::string text;       // Enum: the enumerator's name ("" for none); Text: the characters
                            // up to the first NUL, bytes that aren't UTF-8 as \xNN (so the
                            // text is always valid UTF-8), and \ itself as \\; Raw: hex bytes
};

Value Decode(const Info &info, const Place &place, const std::vector<std::uint8_t> &bytes);

// As `get` shows it: -3, 40000, 1.5, true, RUNNING, "idle\n", 0x20000010.
std::string Show(const Value &value);

// The type's name for JSON and the page: "int", "float", "enum", "text"...
const char *KindName(Value::Kind kind);

// text written into bytes (which hold what is there now, for the bits of
// a bitfield's bytes outside it): a number (decimal, 0x hex, or for a
// float 1.5e3), true/false, an enumerator's name, a text as Show gives it
// (quotes optional). False with error for what doesn't fit the type.
bool Encode(const Info &info, const Place &place, const std::string &text,
            std::vector<std::uint8_t> &bytes, std::string &error);

// The text as Show writes it, for a char array: NUL-terminated bytes
// (not past size), escapes decoded. False for a bad escape.
bool Unescape(const std::string &text, std::string &bytes);

} // namespace debuginfo

#endif
