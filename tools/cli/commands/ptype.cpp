// uartmem --elf FILE ptype NAME...: a variable's type laid out, from the
// ELF file's debug information: members, offsets, sizes, bitfields, enums.
#include "commands.h"
#include "json.h"
#include "numbers.h"
#include "output.h"

#include "debuginfo/layout.h"
#include "image/symbols.h"
#include "debuginfo/values.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace {

// Describes variables from the ELF file's debug information alone, without reading the target. Run
// checks that symbols and types were loaded, then builds a JSON entry or a block of text for each
// name. Both forms resolve the name through Place, which also tells whether its address is known.
// This limit bounds both, with different outcomes: Text adds a note when its rows are cut, while
// Json throws if Leaves fails.
constexpr std::size_t MOST_ROWS = 4096;

// Gives "+12" for an ordinary member and "+12:3" for a bitfield at bit 3. The width decides which,
// so a bitfield that starts at bit 0 is still shown as "+12:0".
std::string Bits(std::uint64_t offset, unsigned bitOffset, unsigned bitSize)
{
    std::string text = "+" + std::to_string(offset);
    return bitSize ? text + ":" + std::to_string(bitOffset) : text;
}

// Returns an empty string when the type has no enumerators, so callers can append the result
// unconditionally.
std::string EnumList(const debuginfo::Info &info, int type)
{
    const std::string names = debuginfo::Enumerators(info, type);
    return names.empty() ? "" : "  {" + names + "}";
}

// The place a name stands for: *PATH's pointee has no address until read.
debuginfo::Place Place(const Session &s, const std::string &name, bool &known)
{
    const debuginfo::Lookup l = debuginfo::Find(*s.types, name);
    if (!l.error.empty())
        throw InputError{s.elfFile + ": " + l.error};
    // The caller must test this before using the address of the place returned.
    known = !l.follow;
    if (known)
        return l.place;
    debuginfo::Place to;
    std::string error;
    // The pointer's value lies in the target's memory and is not read here, so 0 stands in for it.
    // The resulting type and size can be used, but the address is not a real one.
    if (!debuginfo::Pointee(*s.types, l.place, 0, to, error))
        throw InputError{s.elfFile + ": " + error};
    return to;
}

// Builds a header line with the name, the address if known, the type and the size, then a line per
// row of the layout, indented by depth. The text is returned whole, so an error thrown on the way
// leaves nothing of this name printed.
std::string Text(const Session &s, const std::string &name)
{
    const debuginfo::Info &info = *s.types;
    bool known = false;
    const debuginfo::Place p = Place(s, name, known);
    std::string text = name + (known ? " @ " + tools::Hex(p.address) : "") + ": " +
                       debuginfo::Spell(info, p.type) + ", " +
                       std::to_string(debuginfo::BytesOf(info, p)) + " bytes" +
                       EnumList(info, p.type) + "\n";
    bool truncated = false;
    for (const debuginfo::Row &r : debuginfo::Layout(info, p.type, MOST_ROWS, truncated)) {
        const std::string at = Bits(r.offset, r.bitOffset, r.bitSize);
        // Bitfields show their width in bits, as "3b"; other members show a plain count of bytes.
        const std::string size =
            r.bitSize ? std::to_string(r.bitSize) + "b" : std::to_string(r.size);
        std::string decl = debuginfo::Spell(info, r.type, r.name);
        if (r.bitSize)
            decl += " : " + std::to_string(r.bitSize);
        // Only the indentation and the two fixed columns go through this buffer. The declaration
        // and enumerators can be of any length, so they are appended as strings.
        char line[64];
        std::snprintf(line, sizeof line, "  %*s%-8s %5s  ", 2 * r.depth, "", at.c_str(),
                      size.c_str());
        text += line + decl + EnumList(info, r.type) + "\n";
    }
    if (truncated)
        text += "  ... (more members than shown)\n";
    return text;
}

// The scalars as the Python module and scripts take them: each with its
// path, offset from the place, size, bits and kind.
json::Value Json(const Session &s, const std::string &name)
{
    const debuginfo::Info &info = *s.types;
    bool known = false;
    const debuginfo::Place p = Place(s, name, known);
    json::Value doc = json::Value::object();
    doc["name"] = name;
    // A dereferenced pointer gets null here, so its placeholder address never reaches the output.
    doc["address"] = known ? json::Value(p.address) : json::Value(nullptr);
    doc["size"] = debuginfo::BytesOf(info, p);
    doc["type"] = debuginfo::Spell(info, p.type);
    std::vector<debuginfo::Place> leaves;
    std::string error;
    if (!debuginfo::Leaves(info, p, MOST_ROWS, leaves, error))
        throw InputError{error};
    json::Value scalars = json::Value::array();
    for (const debuginfo::Place &l : leaves) {
        const std::uint64_t size = debuginfo::BytesOf(info, l);
        // Decodes a buffer of zeros as long as the scalar, just to learn its kind. The decoded
        // value itself is not used.
        const debuginfo::Value zero =
            debuginfo::Decode(info, l, std::vector<std::uint8_t>(static_cast<std::size_t>(size)));
        json::Value scalar = json::Value::object();
        scalar["name"] = l.label;
        // A difference of two addresses in the same object, so it also holds for *ptr, where both
        // are counted from the placeholder base.
        scalar["offset"] = l.address - p.address;
        scalar["size"] = size;
        scalar["bit_offset"] = l.bitOffset;
        scalar["bit_size"] = l.bitSize;
        scalar["kind"] = debuginfo::KindName(zero.kind);
        scalar["type"] = debuginfo::Spell(info, l.type);
        // Stays an empty object for a scalar that is not an enum, so the "enum" key is present in
        // every entry.
        json::Value enumerators = json::Value::object();
        const debuginfo::Type *t = debuginfo::Stripped(info, l.type);
        if (t != nullptr && zero.kind == debuginfo::Value::Enum)
            for (const auto &e : t->enumerators)
                enumerators[e.name] = e.value;
        scalar["enum"] = enumerators;
        scalars.push_back(scalar);
    }
    doc["scalars"] = scalars;
    // What a set of it would write back as read (see set --whole-word).
    json::Value sharing = json::Value::array();
    // Neighbours in the same word can be looked up only from a real address, so for *ptr the list
    // stays empty.
    if (known)
        for (const image::Symbol *other :
             image::SharingWords(*s.symbols, p.address, debuginfo::BytesOf(info, p)))
            sharing.push_back(other->name);
    doc["shares_word_with"] = sharing;
    return doc;
}

int Run(const Session &s, const std::vector<std::string> &names)
{
    // Symbols are checked first, so a run without an ELF file gets the message about --elf rather
    // than the reason the types are absent.
    if (s.symbols == nullptr)
        throw InputError{"ptype needs the firmware's ELF file (--elf FILE or UARTMEM_ELF)"};
    if (s.types == nullptr)
        throw InputError{s.typesWhy};
    if (s.json) {
        // The list is completed before it is printed, so one bad name means no JSON at all. In the
        // text form below, the names before the bad one have already been printed.
        json::Value list = json::Value::array();
        for (const std::string &name : names)
            list.push_back(Json(s, name));
        json::Print(list);
        return 0;
    }
    for (const std::string &name : names)
        std::fputs(Text(s, name).c_str(), Results());
    return 0;
}

Action Declare(CLI::App &c)
{
    auto names = std::make_shared<std::vector<std::string>>();
    c.add_option("NAME", *names, "a variable or a part of one: config, sensors[2].current, *ptr")
        ->required();
    c.add_flag(
        "--json",
        "print one JSON list: {\"name\", \"address\", \"size\", \"type\", \"scalars\": "
        "[{\"name\", \"offset\", \"size\", \"bit_offset\", \"bit_size\", \"kind\", \"type\", "
        "\"enum\": {NAME: VALUE}}], \"shares_word_with\": [NAME]}; *PTR's address is null "
        "(it is read at run time)");
    return [names](const Session &s) { return Run(s, *names); };
}

} // namespace

extern const Command PtypeCommand{
    "ptype",
    "show a variable's type from the ELF file's debug information: members, offsets, sizes",
    Needs::OPTIONS, Declare};
