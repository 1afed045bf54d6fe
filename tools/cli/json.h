// The documents that --json prints, written once here: built as values with
// nlohmann's JSON (its ordered kind, so members come in the order they are
// set), printed as one line with bytes that aren't UTF-8 replaced by U+FFFD,
// so a reader never chokes on a name from a vendor's file or an ELF.
//
// One shape for every failure: an object with "error" (the text, as the
// tool's stderr line has it) beside whatever says where ("name",
// "address"). In a document that is a list, it is an entry where the failed
// one would be; in a document that is an object, the "error" member.
#ifndef UARTMEM_CLI_JSON_H
#define UARTMEM_CLI_JSON_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace json {

using Value = nlohmann::ordered_json;

// object[key] = n; past 2^53, where readers holding doubles round, also
// the exact value as a "hex" string.
void SetNumber(Value &object, const char *key, std::uint64_t n);

// {"error": text}, and the same with where it happened.
Value Error(const std::string &text);
Value Error(const std::string &text, std::uint32_t address);
Value Error(const std::string &text, const std::string &name, std::uint32_t address);

// Adds error to document: its last entry for a list, its "error" member
// (the text) for an object.
void AddError(Value &document, const Value &error);

// The document, one line on the results stream.
void Print(const Value &document);
// A document of its own for a command that failed before it had one (the
// port did not open): [{"error": text}] or {"error": text}.
void PrintFailure(bool list, const std::string &text);

// A list printed an entry at a time, for a document as long as the memory
// it describes (read): "[" at once, each entry as it is added, "]" at End.
class List {
public:
    List();
    void Add(const Value &entry);
    void End();

private:
    bool first_ = true;
};

} // namespace json

#endif
