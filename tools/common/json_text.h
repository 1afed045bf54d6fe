// JSON as the programs here write it, in one place: one line, and bytes
// that aren't valid UTF-8 (a name from a vendor's SVD file, an ELF symbol)
// replaced by U+FFFD rather than thrown over, so every document a reader
// gets parses. For any of nlohmann's JSON types (json, ordered_json).
#ifndef UARTMEM_TOOLS_JSON_TEXT_H
#define UARTMEM_TOOLS_JSON_TEXT_H

#include <string>

namespace tools {

template <class Json> std::string JsonText(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tools

#endif
