// uartmem --elf FILE syms [GLOB]: the firmware's data and function symbols.
#include "commands.h"
#include "image/symbols.h"
#include "json.h"
#include "numbers.h"
#include "output.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

namespace {

int List(const Session &s, const std::string &glob, bool json)
{
    if (s.symbols == nullptr)
        throw InputError{"syms needs the firmware's ELF file (--elf FILE or UARTMEM_ELF)"};
    const auto found = image::MatchingSymbols(*s.symbols, glob);
    if (found.empty())
        throw InputError{"no data or function symbol in " + s.elfFile + " matches '" + glob + "'"};
    if (json) {
        std::string text = "[";
        for (const image::Symbol *sym : found)
            text += std::string(text.size() > 1 ? ", " : "") + "{" + json::Member("name", sym->name) + ", " +
                    json::Member("address", sym->address) + ", " + json::Member("size", sym->size) + ", " +
                    json::Member("kind", sym->kind == image::Symbol::Function ? "function" : "data") + ", " +
                    json::Member("section", sym->section) + ", " + json::Member("file", sym->file) + "}";
        std::fprintf(Results(), "%s]\n", text.c_str());
        return 0;
    }
    std::size_t width = 4;
    for (const image::Symbol *sym : found)
        width = std::max(width, sym->name.size() + (sym->global ? 0 : sym->file.size() + 1));
    for (const image::Symbol *sym : found) {
        const std::string name = sym->global || sym->file.empty() ? sym->name : sym->file + ":" + sym->name;
        std::fprintf(Results(), "%-*s %s %6llu %-8s %s\n", static_cast<int>(width), name.c_str(),
                     tools::Hex(sym->address).c_str(), static_cast<unsigned long long>(sym->size),
                     sym->kind == image::Symbol::Function ? "function" : "data", sym->section.c_str());
    }
    return 0;
}

Action Declare(CLI::App &c)
{
    auto glob = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    c.add_option("GLOB", *glob, "names to list, a glob of * and ? (default: all)");
    c.add_flag("--json", *json,
               "print one JSON list: [{\"name\", \"address\", \"size\", \"kind\", \"section\", \"file\"}, ...]");
    return [glob, json](const Session &s) { return List(s, *glob, *json); };
}

} // namespace

extern const Command SymsCommand{"syms", "list the ELF file's variables and functions by address: name, address, size, kind, section", Needs::OPTIONS, Declare};
