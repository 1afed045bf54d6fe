#include "json.h"

#include "numbers.h"

#include <cstdio>

namespace json {

std::string Quote(const std::string &text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string Member(const char *key, std::uint64_t value)
{
    return Quote(key) + ": " + std::to_string(value);
}

std::string Member(const char *key, const std::string &text)
{
    return Quote(key) + ": " + Quote(text);
}

std::string Value(std::uint64_t value)
{
    std::string text = Member("value", value);
    if (value > (std::uint64_t{1} << 53))
        text += ", " + Member("hex", tools::Hex(value, 16));
    return text;
}

} // namespace json
