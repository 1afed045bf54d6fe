// What an ELF file loads: each PT_LOAD segment's file bytes at its physical
// (load) address, so initialised data lands where the startup code copies
// it from. A segment's zero fill (.bss) is the startup code's to clear.
#include "image/elf.h"
#include "image/elf_file.h"
#include "image/pieces.h"

#include <cstring>

namespace image {

using namespace detail;

namespace {

constexpr std::uint32_t PT_LOAD = 1, SHT_SYMTAB = 2;
constexpr std::uint32_t STT_OBJECT = 1, STT_FUNC = 2, STT_FILE = 4, STT_NOTYPE = 0;
constexpr std::uint64_t SHN_ABS = 0xFFF1, SHN_COMMON = 0xFFF2;

// Segments may share the file's bytes and symbols its strings, so a small
// file can describe a model far larger than itself. Real firmware loads a
// few MiB in a handful of segments and names tens of thousands of symbols.
constexpr std::uint64_t MAX_SEGMENTS = 1u << 16;
constexpr std::uint64_t MAX_LOADED_BYTES = 256u << 20;
constexpr std::uint64_t MAX_SYMBOLS = 1u << 20;
// Names, section names and source files, as copied into each symbol.
constexpr std::uint64_t MAX_SYMBOL_TEXT = 64u << 20;

std::uint64_t SectionHeader(const ElfFile &elf, std::uint64_t index)
{
    return elf.shoff + index * elf.shentsize;
}

struct Strings {
    std::uint64_t offset = 0, size = 0;
};

// The string table of section index, or an empty one.
Strings StringsOf(const ElfFile &elf, std::uint64_t index)
{
    if (index == 0 || index >= elf.shnum)
        return {};
    const std::uint64_t h = SectionHeader(elf, index);
    const Strings s{elf.Field(h, 16, 4, 24, 8), elf.Field(h, 20, 4, 32, 8)};
    return elf.Holds(s.offset, s.size) ? s : Strings{};
}

// The NUL-terminated string at at in table: where it starts in the file and
// its length; false when it runs out of the table.
bool StringAt(const ElfFile &elf, Strings table, std::uint64_t at, const char *&text,
              std::size_t &length)
{
    if (at >= table.size)
        return false;
    text = reinterpret_cast<const char *>(elf.data + table.offset + at);
    const void *end = std::memchr(text, '\0', static_cast<std::size_t>(table.size - at));
    if (end == nullptr)
        return false;
    length = static_cast<std::size_t>(static_cast<const char *>(end) - text);
    return true;
}

std::string Count(std::uint64_t n)
{
    return Text("%llu", static_cast<unsigned long long>(n));
}

} // namespace

namespace {

// What a program header loads: nothing (another type, or no file bytes),
// the bytes, or what is wrong with it.
struct Load {
    bool loads = false;
    std::uint64_t offset = 0, paddr = 0, filesz = 0;
    const char *problem = nullptr;
};

Load LoadOf(const ElfFile &elf, std::uint64_t index)
{
    const std::uint64_t h = elf.phoff + index * elf.phentsize;
    Load load;
    if (elf.At(h, 4) != PT_LOAD)
        return load;
    load.offset = elf.Field(h, 4, 4, 8, 8);
    load.paddr = elf.Field(h, 12, 4, 24, 8);
    load.filesz = elf.Field(h, 16, 4, 32, 8);
    const std::uint64_t memsz = elf.Field(h, 20, 4, 40, 8);
    load.loads = load.filesz != 0;
    if (!load.loads)
        return load;
    if (!elf.Holds(load.offset, load.filesz))
        load.problem = "its bytes lie outside the file";
    else if (load.filesz > memsz)
        load.problem = "more bytes in the file than in memory";
    else if (load.paddr >= FOUR_GIB || load.filesz > FOUR_GIB - load.paddr)
        load.problem = "segment past 4 GiB";
    return load;
}

} // namespace

Parsed ReadElf(const std::uint8_t *data, std::size_t size)
{
    ElfFile elf;
    if (const auto problem = OpenElf(data, size, elf))
        return Failed(problem->where, problem->what);
    // Every header checked and the bounds counted before a byte is copied.
    std::uint64_t segments = 0, loaded = 0;
    for (std::uint64_t i = 0; i < elf.phnum; ++i) {
        const Load load = LoadOf(elf, i);
        const std::string where = "program header " + Count(i);
        if (load.problem != nullptr)
            return Failed(where, load.problem);
        if (!load.loads)
            continue;
        if (++segments > MAX_SEGMENTS)
            return Failed(where, "more than " + Count(MAX_SEGMENTS) + " segments to load");
        if ((loaded += load.filesz) > MAX_LOADED_BYTES)
            return Failed(where, Text("more than %llu MiB to load in all",
                                      static_cast<unsigned long long>(MAX_LOADED_BYTES >> 20)));
    }
    Pieces pieces("program header");
    for (std::uint64_t i = 0; i < elf.phnum; ++i)
        if (const Load load = LoadOf(elf, i); load.loads)
            pieces.Add(static_cast<std::uint32_t>(load.paddr), data + load.offset,
                       static_cast<std::size_t>(load.filesz), static_cast<std::size_t>(i));
    return pieces.Finish();
}

namespace {

// The symbol table's place in the file and the string tables its entries
// name.
struct SymbolTable {
    std::uint64_t offset = 0, bytes = 0, entry = 0;
    Strings names, sections;
};

// The first SHT_SYMTAB section; 0 for none (a stripped file).
std::uint64_t FindSymbolTable(const ElfFile &elf)
{
    for (std::uint64_t i = 1; i < elf.shnum; ++i)
        if (elf.At(SectionHeader(elf, i) + 4, 4) == SHT_SYMTAB)
            return i;
    return 0;
}

// What is wrong with the symbol table at index; empty when it can be read.
std::string OpenSymbolTable(const ElfFile &elf, std::uint64_t index, SymbolTable &table)
{
    const std::uint64_t h = SectionHeader(elf, index);
    table.offset = elf.Field(h, 16, 4, 24, 8);
    table.bytes = elf.Field(h, 20, 4, 32, 8);
    table.entry = elf.Field(h, 36, 4, 56, 8);
    const std::uint64_t link = elf.At(h + (elf.wide ? 40 : 24), 4);
    if (!elf.Holds(table.offset, table.bytes))
        return "it lies outside the file";
    if (table.entry < (elf.wide ? 24u : 16u))
        return "entries of " + Count(table.entry) + " bytes, too small";
    if (link == 0 || link >= elf.shnum)
        return "no string table for its names";
    table.names = StringsOf(elf, link);
    table.sections = StringsOf(elf, elf.shstrndx);
    return {};
}

// One entry's fields, before its strings are copied.
struct Entry {
    std::uint32_t type = 0, bind = 0;
    std::uint64_t shndx = 0;
    const char *name = nullptr;
    std::size_t nameLength = 0;
};

// Undefined names, sections, thread-locals and ARM's $t/$d markers name
// nothing in the target's memory.
bool NamesMemory(const Entry &e)
{
    return e.shndx != 0 && e.nameLength != 0 && e.name[0] != '$' &&
           (e.type == STT_OBJECT || e.type == STT_FUNC || e.type == STT_NOTYPE);
}

// The symbol an entry describes, its name, section and file left to the
// caller (they are what the bound on text counts).
Symbol SymbolOf(const ElfFile &elf, std::uint64_t at, const Entry &e)
{
    Symbol s;
    s.kind = e.type == STT_OBJECT ? Symbol::Object
             : e.type == STT_FUNC ? Symbol::Function
                                  : Symbol::Other;
    s.global = e.bind != 0;
    s.address = elf.Field(at, 4, 4, 8, 8);
    s.size = elf.Field(at, 8, 4, 16, 8);
    // A Thumb function's address carries the mode in bit 0.
    if (elf.machine == EM_ARM && e.type == STT_FUNC)
        s.address &= ~std::uint64_t{1};
    return s;
}

// The name of the section a symbol lies in, or where it points to none.
std::string SectionOf(const ElfFile &elf, const SymbolTable &table, std::uint64_t shndx)
{
    if (shndx == SHN_ABS)
        return "ABS";
    if (shndx == SHN_COMMON)
        return "COMMON";
    const char *text = nullptr;
    std::size_t length = 0;
    if (shndx < elf.shnum &&
        StringAt(elf, table.sections, elf.At(SectionHeader(elf, shndx), 4), text, length))
        return std::string(text, length);
    return {};
}

} // namespace

Symbols ReadElfSymbols(const std::uint8_t *data, std::size_t size)
{
    Symbols out;
    ElfFile elf;
    if (const auto problem = OpenElf(data, size, elf)) {
        out.problem = problem;
        return out;
    }
    const std::uint64_t index = FindSymbolTable(elf);
    if (index == 0)
        return out;
    const auto bad = [&](std::string what) {
        out.symbols.clear();
        out.problem = Problem{"symbol table", std::move(what)};
        return out;
    };
    SymbolTable table;
    if (std::string problem = OpenSymbolTable(elf, index, table); !problem.empty())
        return bad(std::move(problem));
    std::string file;
    std::uint64_t text = 0;
    for (std::uint64_t i = 1; i < table.bytes / table.entry; ++i) {
        const std::uint64_t at = table.offset + i * table.entry;
        Entry e;
        const std::uint8_t info = static_cast<std::uint8_t>(elf.At(at + (elf.wide ? 4 : 12), 1));
        e.type = info & 0xFu;
        e.bind = static_cast<std::uint32_t>(info >> 4);
        e.shndx = elf.At(at + (elf.wide ? 6 : 14), 2);
        if (!StringAt(elf, table.names, elf.At(at, 4), e.name, e.nameLength))
            return bad("symbol " + Count(i) + "'s name lies outside its string table");
        if (e.type == STT_FILE) {
            file.assign(e.name, e.nameLength);
            continue;
        }
        if (!NamesMemory(e))
            continue;
        if (out.symbols.size() == MAX_SYMBOLS)
            return bad("more than " + Count(MAX_SYMBOLS) + " symbols");
        Symbol s = SymbolOf(elf, at, e);
        s.section = SectionOf(elf, table, e.shndx);
        if (!s.global)
            s.file = file;
        text += e.nameLength + s.section.size() + s.file.size();
        if (text > MAX_SYMBOL_TEXT)
            return bad(Text("more than %llu MiB of symbol names",
                            static_cast<unsigned long long>(MAX_SYMBOL_TEXT >> 20)));
        s.name.assign(e.name, e.nameLength);
        out.symbols.push_back(std::move(s));
    }
    return out;
}

} // namespace image
