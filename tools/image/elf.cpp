// What an ELF file loads: each PT_LOAD segment's file bytes at its physical
// (load) address, so initialised data lands where the startup code copies
// it from. A segment's zero fill (.bss) is the startup code's to clear.
#include "image/elf.h"
#include "image/elf_file.h"
#include "image/pieces.h"

namespace image {

using namespace detail;

namespace {

constexpr std::uint32_t PT_LOAD = 1, SHT_SYMTAB = 2;
constexpr std::uint32_t STT_OBJECT = 1, STT_FUNC = 2, STT_FILE = 4, STT_NOTYPE = 0;
constexpr std::uint64_t SHN_ABS = 0xFFF1, SHN_COMMON = 0xFFF2;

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

// The NUL-terminated string at at in table; false when it runs out.
bool StringAt(const ElfFile &elf, Strings table, std::uint64_t at, std::string &text)
{
    text.clear();
    for (std::uint64_t i = at; i < table.size; ++i) {
        const char c = static_cast<char>(elf.data[table.offset + i]);
        if (c == '\0')
            return true;
        text += c;
    }
    return false;
}

} // namespace

Parsed ReadElf(const std::uint8_t *data, std::size_t size)
{
    ElfFile elf;
    if (const auto problem = OpenElf(data, size, elf))
        return Failed(problem->where, problem->what);
    Pieces pieces("program header");
    for (std::uint64_t i = 0; i < elf.phnum; ++i) {
        const std::uint64_t h = elf.phoff + i * elf.phentsize;
        if (elf.At(h, 4) != PT_LOAD)
            continue;
        const std::uint64_t offset = elf.Field(h, 4, 4, 8, 8);
        const std::uint64_t paddr = elf.Field(h, 12, 4, 24, 8);
        const std::uint64_t filesz = elf.Field(h, 16, 4, 32, 8);
        const std::uint64_t memsz = elf.Field(h, 20, 4, 40, 8);
        if (filesz == 0)
            continue;
        const std::string where = Text("program header %llu", static_cast<unsigned long long>(i));
        if (!elf.Holds(offset, filesz))
            return Failed(where, "its bytes lie outside the file");
        if (filesz > memsz)
            return Failed(where, "more bytes in the file than in memory");
        if (paddr >= FOUR_GIB || filesz > FOUR_GIB - paddr)
            return Failed(where, "segment past 4 GiB");
        pieces.Add(static_cast<std::uint32_t>(paddr), data + offset, filesz, i);
    }
    return pieces.Finish();
}

Symbols ReadElfSymbols(const std::uint8_t *data, std::size_t size)
{
    Symbols out;
    ElfFile elf;
    if (const auto problem = OpenElf(data, size, elf)) {
        out.problem = problem;
        return out;
    }
    std::uint64_t table = 0;
    for (std::uint64_t i = 1; i < elf.shnum && table == 0; ++i)
        if (elf.At(SectionHeader(elf, i) + 4, 4) == SHT_SYMTAB)
            table = i;
    if (table == 0)
        return out;
    const auto bad = [&](std::string what) {
        out.symbols.clear();
        out.problem = Problem{"symbol table", std::move(what)};
        return out;
    };
    const std::uint64_t h = SectionHeader(elf, table);
    const std::uint64_t offset = elf.Field(h, 16, 4, 24, 8), bytes = elf.Field(h, 20, 4, 32, 8);
    const std::uint64_t link = elf.At(h + (elf.wide ? 40 : 24), 4);
    const std::uint64_t entry = elf.Field(h, 36, 4, 56, 8);
    if (!elf.Holds(offset, bytes))
        return bad("it lies outside the file");
    if (entry < (elf.wide ? 24u : 16u))
        return bad(Text("entries of %llu bytes, too small", static_cast<unsigned long long>(entry)));
    if (link == 0 || link >= elf.shnum)
        return bad("no string table for its names");
    const Strings names = StringsOf(elf, link);
    const Strings sections = StringsOf(elf, elf.shstrndx);
    std::string file;
    for (std::uint64_t i = 1; i < bytes / entry; ++i) {
        const std::uint64_t e = offset + i * entry;
        const std::uint8_t info = static_cast<std::uint8_t>(elf.At(e + (elf.wide ? 4 : 12), 1));
        const std::uint64_t shndx = elf.At(e + (elf.wide ? 6 : 14), 2);
        const std::uint32_t type = info & 0xF, bind = info >> 4;
        Symbol s;
        if (!StringAt(elf, names, elf.At(e, 4), s.name))
            return bad(Text("symbol %llu's name lies outside its string table",
                              static_cast<unsigned long long>(i)));
        if (type == STT_FILE) {
            file = s.name;
            continue;
        }
        // Undefined names, sections, thread-locals and ARM's $t/$d markers
        // name nothing in the target's memory.
        if (shndx == 0 || s.name.empty() || s.name[0] == '$' ||
            (type != STT_OBJECT && type != STT_FUNC && type != STT_NOTYPE))
            continue;
        s.kind = type == STT_OBJECT ? Symbol::Object
                 : type == STT_FUNC ? Symbol::Function
                                    : Symbol::Other;
        s.global = bind != 0;
        s.address = elf.Field(e, 4, 4, 8, 8);
        s.size = elf.Field(e, 8, 4, 16, 8);
        // A Thumb function's address carries the mode in bit 0.
        if (elf.machine == EM_ARM && type == STT_FUNC)
            s.address &= ~std::uint64_t{1};
        if (shndx == SHN_ABS)
            s.section = "ABS";
        else if (shndx == SHN_COMMON)
            s.section = "COMMON";
        else if (shndx < elf.shnum)
            StringAt(elf, sections, elf.At(SectionHeader(elf, shndx), 4), s.section);
        if (!s.global)
            s.file = file;
        out.symbols.push_back(std::move(s));
    }
    return out;
}

} // namespace image
