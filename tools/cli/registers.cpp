#include "registers.h"

#include "exchanges.h"
#include "fields.h"
#include "names.h"
#include "numbers.h"
#include "output.h"

#include <algorithm>
#include <cstdio>

namespace {

using tools::Hex;

// Registers narrower than a word are read and written as the word that
// holds them: the wire carries words only. A plain address is the word
// there, as the target takes it.
std::uint32_t WordAddress(const Named &n)
{
    return n.reg != nullptr ? n.address & ~3u : n.address;
}

unsigned ShiftIn(const Named &n)
{
    return n.reg != nullptr ? (n.address & 3u) * 8 : 0;
}

unsigned SizeOf(const Named &n)
{
    return n.reg != nullptr ? n.reg->size : 32;
}

std::uint32_t Mask(unsigned bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

std::string Unknown(const Session &s, const std::string &name)
{
    std::string message = s.svdFile + " has no register, field or group " + name;
    const std::vector<std::string> near = svd::Closest(*s.device, name);
    for (std::size_t i = 0; i < near.size(); ++i)
        message += (i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ") + near[i];
    return message + (near.empty() ? "" : "?");
}

void Add(std::vector<Named> &named, const svd::Register &r, const svd::Field *field = nullptr)
{
    if ((r.address & 3u) * 8 + r.size > 32)
        throw InputError{r.name + " lies across two words, which the line can't read as one"};
    named.push_back({field ? r.name + "." + field->name : r.name, r.address, &r, field});
}

// The word to write for the new value of n, over the word as it is.
std::uint32_t WordWith(const Named &n, std::uint32_t word, std::uint32_t value)
{
    const std::uint32_t mask = Mask(SizeOf(n)) << ShiftIn(n);
    return (word & ~mask) | ((value << ShiftIn(n)) & mask);
}

// name's registers into named; a group's only when groups are allowed.
void ResolveOne(const Session &s, const std::string &name, bool groups, std::vector<Named> &named)
{
    if (const auto address = tools::ParseWord(name)) {
        named.push_back({Hex(*address), *address});
        return;
    }
    if (s.device == nullptr)
        throw InputError{"'" + name + "' is not an address, and names need an SVD file "
                         "(--svd FILE or UARTMEM_SVD)"};
    if (const svd::Register *r = svd::FindRegister(*s.device, name))
        return Add(named, *r);
    if (const auto f = svd::FindField(*s.device, name))
        return Add(named, *f->reg, f->field);
    const std::vector<const svd::Register *> group = svd::FindGroup(*s.device, name);
    if (group.empty())
        throw InputError{Unknown(s, name)};
    if (!groups)
        throw InputError{name + " is a group of registers: name one register or field"};
    for (const svd::Register *r : group)
        Add(named, *r);
}

} // namespace

std::vector<Named> Resolve(const Session &s, const std::vector<std::string> &names)
{
    std::vector<Named> named;
    for (const std::string &name : names)
        ResolveOne(s, name, true, named);
    return named;
}

std::uint32_t ValueIn(const Named &n, const Words &words)
{
    return (words.at(WordAddress(n)) >> ShiftIn(n)) & Mask(SizeOf(n));
}

bool Readable(const Named &n)
{
    return n.reg == nullptr || svd::Readable(n.reg->access);
}

bool ReadNamed(const Session &s, const std::vector<Named> &named, Words &words)
{
    std::vector<std::uint32_t> wanted;
    for (const Named &n : named)
        if (Readable(n))
            wanted.push_back(WordAddress(n));
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::uint32_t values[CHUNK];
    for (std::size_t i = 0; i < wanted.size();) {
        // A run of consecutive words, one block read.
        std::size_t n = 1;
        while (i + n < wanted.size() && n < CHUNK && wanted[i + n] == wanted[i] + 4 * n)
            ++n;
        const auto count = static_cast<std::uint32_t>(n);
        if (ReadBlock(s, wanted[i], values, count) < count)
            return false;
        for (std::size_t k = 0; k < n; ++k)
            words[wanted[i + k]] = values[k];
        i += n;
    }
    return true;
}

std::string Show(const Named &n, const Words &words)
{
    if (n.reg == nullptr)
        return n.label + " = " + Hex(ValueIn(n, words)) + "\n";
    if (!Readable(n))
        return n.reg->name + " @ " + Hex(n.address) + " (write-only)\n";
    const std::uint32_t value = ValueIn(n, words);
    if (n.field == nullptr)
        return svd::Describe(*n.reg, value);
    const std::uint32_t v = svd::FieldValue(value, *n.field);
    const svd::Enumerated *e = svd::NameFor(*n.field, v);
    return n.label + " " + svd::BitRange(*n.field) + " = " + Hex(v, 1) + (e ? "  " + e->name : "") +
           "\n";
}

int ListRegisters(const Session &s, const std::string &pattern)
{
    if (s.device == nullptr)
        throw InputError{"regs needs an SVD file (--svd FILE or UARTMEM_SVD)"};
    const std::vector<const svd::Register *> found = svd::Matching(*s.device, pattern);
    if (found.empty()) {
        if (pattern.find_first_of("*?") == std::string::npos)
            throw InputError{Unknown(s, pattern)};
        throw InputError{"no register in " + s.svdFile + " matches '" + pattern + "'"};
    }
    std::size_t width = 0;
    for (const svd::Register *r : found)
        width = std::max(width, r->name.size());
    for (const svd::Register *r : found) {
        const std::string description = r->description.substr(0, r->description.find('\n'));
        std::fprintf(Results(), "%-*s %s %-14s %s  %s\n", static_cast<int>(width), r->name.c_str(),
                     Hex(r->address).c_str(), svd::NameOf(r->access),
                     Hex(r->resetValue, static_cast<int>((r->size + 3) / 4)).c_str(),
                     description.c_str());
    }
    return 0;
}

int GetRegisters(const Session &s, const std::vector<std::string> &names)
{
    const std::vector<Named> named = Resolve(s, names);
    Connection c(s);
    if (!c.Open())
        return 1;
    Words words;
    if (!ReadNamed(s, named, words))
        return 1;
    for (const Named &n : named)
        std::fputs(Show(n, words).c_str(), Results());
    return 0;
}

namespace {

struct Change {
    Named target;
    std::uint32_t value; // of the register, word or field
};

Change Checked(const Session &s, const std::string &assignment)
{
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        throw InputError{"set wants NAME=VALUE, not '" + assignment + "'"};
    const std::string name = assignment.substr(0, equals), text = assignment.substr(equals + 1);
    std::vector<Named> named;
    ResolveOne(s, name, false, named);
    const Named &n = named.front();
    const svd::Field *f = n.field;
    if (n.reg != nullptr && (!svd::Writable(n.reg->access) || (f && !svd::Writable(f->access))))
        throw InputError{n.label + " is read-only"};
    if (f != nullptr && !svd::Readable(n.reg->access))
        throw InputError{n.label + " is in a write-only register, which can't be read to change one "
                         "field: set " + n.reg->name + " whole"};
    std::optional<std::uint64_t> value;
    if (f != nullptr)
        value = svd::ValueOf(*f, text);
    else if (const auto word = tools::ParseWord(text))
        value = *word;
    if (!value) {
        std::string message = "'" + text + "' is not a number";
        if (f != nullptr && !f->values.empty()) {
            message += " nor one of " + n.label + "'s values:";
            for (const svd::Enumerated &e : f->values)
                message += " " + e.name;
        }
        throw InputError{message};
    }
    const unsigned bits = f ? f->width : SizeOf(n);
    if (!svd::Fits(*value, bits))
        throw InputError{Hex(*value, 1) + " does not fit " + n.label + "'s " + std::to_string(bits) +
                         (bits == 1 ? " bit" : " bits")};
    return {n, static_cast<std::uint32_t>(*value)};
}

bool Apply(const Change &c, bool verify)
{
    const Named &n = c.target;
    const std::uint32_t at = WordAddress(n);
    // A field, or a register narrower than its word, keeps the rest as it is.
    const bool whole = n.field == nullptr && SizeOf(n) == 32;
    std::uint32_t word = 0;
    if (!whole && !Read(at, word))
        return false;
    const std::uint32_t reg = whole ? 0 : (word >> ShiftIn(n)) & Mask(SizeOf(n));
    const std::uint32_t value = n.field ? svd::WithField(reg, *n.field, c.value) : c.value;
    const std::uint32_t written = whole ? value : WordWith(n, word, value);
    if (!Write(at, written))
        return false;
    if (!verify)
        return true;
    std::uint32_t back = 0;
    if (!Read(at, back))
        return false;
    const Words words{{at, back}};
    const std::uint32_t got = n.field ? svd::FieldValue(ValueIn(n, words), *n.field) : ValueIn(n, words);
    if (got == c.value)
        return true;
    std::fprintf(stderr, "uartmem: %s reads back %s after a write of %s\n", n.label.c_str(),
                 Hex(got, 1).c_str(), Hex(c.value, 1).c_str());
    return false;
}

} // namespace

int SetRegisters(const Session &s, const std::vector<std::string> &assignments, bool verify)
{
    std::vector<Change> changes;
    for (const std::string &a : assignments)
        changes.push_back(Checked(s, a)); // every one, before anything is sent
    Connection c(s);
    if (!c.Open())
        return 1;
    for (const Change &change : changes)
        if (!Apply(change, verify))
            return 1;
    return 0;
}
