// The pieces of the JSON documents that --json prints: numbers as
// numbers, text quoted and escaped.
#ifndef UARTMEM_CLI_JSON_H
#define UARTMEM_CLI_JSON_H

#include <cstdint>
#include <string>

namespace json {

std::string Quote(const std::string &text);
// "key": value, for the members of an object.
std::string Member(const char *key, std::uint64_t value);
std::string Member(const char *key, const std::string &text);
// A value past 2^53, which readers holding doubles round, also as a
// "hex" string.
std::string Value(std::uint64_t value);

} // namespace json

#endif
