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

constexpr std::size_t MOST_ROWS = 4096;

std::string Bits(std::uint64_t offset, unsigned bitOffset, unsigned bitSize)
{
    std::string text = "+" + std::to_string(offset);
    return bitSize ? text + ":" + std::to_string(bitOffset) : text;
}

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
    known = !l.follow;
    if (known)
        return l.place;
    debuginfo::Place to;
    std::string error;
    if (!debuginfo::Pointee(*s.types, l.place, 0, to, error))
        throw InputError{s.elfFile + ": " + error};
    return to;
}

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
        const std::string size =
            r.bitSize ? std::to_string(r.bitSize) + "b" : std::to_string(r.size);
        std::string decl = debuginfo::Spell(info, r.type, r.name);
        if (r.bitSize)
            decl += " : " + std::to_string(r.bitSize);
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
std::string Json(const Session &s, const std::string &name)
{
    const debuginfo::Info &info = *s.types;
    bool known = false;
    const debuginfo::Place p = Place(s, name, known);
    std::string text = "{" + json::Member("name", name) +
                       ", \"address\": " + (known ? std::to_string(p.address) : "null") + ", " +
                       json::Member("size", debuginfo::BytesOf(info, p)) + ", " +
                       json::Member("type", debuginfo::Spell(info, p.type)) + ", \"scalars\": [";
    std::vector<debuginfo::Place> leaves;
    std::string error;
    if (!debuginfo::Leaves(info, p, MOST_ROWS, leaves, error))
        throw InputError{error};
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const debuginfo::Place &l = leaves[i];
        const std::uint64_t size = debuginfo::BytesOf(info, l);
        const debuginfo::Value zero =
            debuginfo::Decode(info, l, std::vector<std::uint8_t>(static_cast<std::size_t>(size)));
        text += std::string(i ? ", " : "") + "{" + json::Member("name", l.label) + ", " +
                json::Member("offset", l.address - p.address) + ", " + json::Member("size", size) +
                ", " + json::Member("bit_offset", l.bitOffset) + ", " +
                json::Member("bit_size", l.bitSize) + ", " +
                json::Member("kind", debuginfo::KindName(zero.kind)) + ", " +
                json::Member("type", debuginfo::Spell(info, l.type)) + ", \"enum\": {";
        const debuginfo::Type *t = debuginfo::Stripped(info, l.type);
        if (t != nullptr && zero.kind == debuginfo::Value::Enum)
            for (std::size_t k = 0; k < t->enumerators.size(); ++k)
                text += std::string(k ? ", " : "") + json::Quote(t->enumerators[k].name) + ": " +
                        std::to_string(t->enumerators[k].value);
        text += "}}";
    }
    // What a set of it would write back as read (see set --whole-word).
    text += "], \"shares_word_with\": [";
    if (known)
        for (const image::Symbol *other :
             image::SharingWords(*s.symbols, p.address, debuginfo::BytesOf(info, p)))
            text += (text.back() == '[' ? "" : ", ") + json::Quote(other->name);
    return text + "]}";
}

int Run(const Session &s, const std::vector<std::string> &names, bool json)
{
    if (s.symbols == nullptr)
        throw InputError{"ptype needs the firmware's ELF file (--elf FILE or UARTMEM_ELF)"};
    if (s.types == nullptr)
        throw InputError{s.typesWhy};
    std::string text = json ? "[" : "";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += json ? (i ? ", " : "") + Json(s, names[i]) : Text(s, names[i]);
    std::fprintf(Results(), "%s%s", text.c_str(), json ? "]\n" : "");
    return 0;
}

Action Declare(CLI::App &c)
{
    auto names = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    c.add_option("NAME", *names, "a variable or a part of one: config, sensors[2].current, *ptr")
        ->required();
    c.add_flag(
        "--json", *json,
        "print one JSON list: {\"name\", \"address\", \"size\", \"type\", \"scalars\": "
        "[{\"name\", \"offset\", \"size\", \"bit_offset\", \"bit_size\", \"kind\", \"type\", "
        "\"enum\": {NAME: VALUE}}], \"shares_word_with\": [NAME]}; *PTR's address is null "
               "(it is read at run time)");
    return [names, json](const Session &s) { return Run(s, *names, *json); };
}

} // namespace

extern const Command PtypeCommand{
    "ptype",
    "show a variable's type from the ELF file's debug information: members, offsets, sizes",
    Needs::OPTIONS, Declare};
