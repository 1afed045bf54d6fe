// uartmem --elf FILE syms [GLOB]: the firmware's data and function symbols.
#include "commands.h"
#include "image/symbols.h"
#include "json.h"
#include "numbers.h"
#include "output.h"

#include "debuginfo/model.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

namespace {

// The symbol's type as C spells it, from the debug information; "" for
// none (a function, a symbol of assembly).
std::string TypeOf(const Session &s, const image::Symbol &sym)
{
    // The action can run without type information when --types is absent, and functions have no
    // variable entry to look for.
    if (s.types == nullptr || sym.kind == image::Symbol::Function)
        return "";
    // The address must match as well as the name, which tells apart static variables of the same
    // name. Three spellings are accepted: the plain name, the name with a dotted suffix
    // (count.1234 for a static count inside a function) and function.name. The rfind with position
    // 0 is a test for a prefix.
    for (const debuginfo::Variable &v : s.types->variables)
        if (v.address == sym.address &&
            (sym.name == v.name || sym.name.rfind(v.name + ".", 0) == 0 ||
             sym.name == v.function + "." + v.name))
            return debuginfo::Spell(*s.types, v.type);
    return "";
}

int List(const Session &s, const std::string &glob, bool types)
{
    if (s.symbols == nullptr)
        throw InputError{"syms needs the firmware's ELF file (--elf FILE or UARTMEM_ELF)"};
    // Missing type information is an error only when types were asked for; a plain listing needs
    // just the symbols.
    if (types && s.types == nullptr)
        throw InputError{s.typesWhy};
    const auto found = image::MatchingSymbols(*s.symbols, glob);
    // A glob that matches nothing is an error in both output forms, so the code below works on at
    // least one symbol.
    if (found.empty())
        throw InputError{"no data or function symbol in " + s.elfFile + " matches '" + glob + "'"};
    if (s.json) {
        json::Value list = json::Value::array();
        for (const image::Symbol *sym : found) {
            json::Value entry = json::Value::object();
            entry["name"] = sym->name;
            entry["address"] = sym->address;
            entry["size"] = sym->size;
            entry["kind"] = sym->kind == image::Symbol::Function ? "function" : "data";
            entry["section"] = sym->section;
            entry["file"] = sym->file;
            if (types) {
                const std::string type = TypeOf(s, *sym);
                // A symbol without a known type gets null, so with --types the key is present in
                // every entry.
                entry["type"] = type.empty() ? json::Value(nullptr) : json::Value(type);
            }
            list.push_back(entry);
        }
        json::Print(list);
        return 0;
    }
    // The names are measured in a first pass so that the columns after them line up. A local
    // symbol is printed with its file in front, so state in main.c needs 6 + 1 + 5 = 12 columns.
    std::size_t width = 4;
    for (const image::Symbol *sym : found)
        width = std::max(width, sym->name.size() + (sym->global ? 0 : sym->file.size() + 1));
    for (const image::Symbol *sym : found) {
        const std::string name =
            sym->global || sym->file.empty() ? sym->name : sym->file + ":" + sym->name;
        const std::string type = types ? "  " + TypeOf(s, *sym) : "";
        // The * in the format takes the column width as an int argument, hence the cast from
        // size_t.
        std::fprintf(Results(), "%-*s %s %6llu %-8s %-8s%s\n", static_cast<int>(width),
                     name.c_str(), tools::Hex(sym->address).c_str(),
                     static_cast<unsigned long long>(sym->size),
                     sym->kind == image::Symbol::Function ? "function" : "data",
                     sym->section.c_str(), type.c_str());
    }
    return 0;
}

Action Declare(CLI::App &c)
{
    auto glob = std::make_shared<std::string>();
    // Held by shared pointer like the glob, because the flag is set during parsing, after this
    // function has returned.
    auto types = std::make_shared<bool>(false);
    c.add_option("GLOB", *glob, "names to list, a glob of * and ? (default: all)");
    c.add_flag("--types", *types,
               "add each variable's type from the debug information (ptype NAME lays one out)");
    c.add_flag("--json", "print one JSON list: [{\"name\", \"address\", \"size\", \"kind\", "
                         "\"section\", \"file\"}, ...] "
                         "(and \"type\" with --types)");
    return [glob, types](const Session &s) { return List(s, *glob, *types); };
}

} // namespace

extern const Command SymsCommand{
    "syms",
    "list the ELF file's variables and functions by address: name, address, size, kind, section",
    Needs::OPTIONS, Declare};
