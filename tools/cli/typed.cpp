/*
 * Turns C variable paths into scalar entries with an address and a type, then decodes or encodes
 * their bytes within 32-bit target words. LoadTypes must have set the session's types before
 * ResolveTyped can find anything. Entries marked follow go through FollowPointers, which swaps
 * each for the scalars it points to. Text and JSON output both decode what BytesIn gathers from
 * the words read, and SetTyped gathers the same way before encoding new text over those bytes.
 */
#include "typed.h"

#include "exchanges.h"
#include "json.h"
#include "numbers.h"

#include "debuginfo/reader.h"
#include "debuginfo/values.h"

#include <cmath>
#include <cstdio>

namespace {

using tools::Hex;

// A struct or array named whole is shown a line a scalar, up to this many.
constexpr std::size_t MOST_SCALARS = 4096;

Named FromPlace(const Session &s, const debuginfo::Place &p)
{
    const std::uint64_t size = debuginfo::BytesOf(*s.types, p);
    // The sum is taken in 64 bits and may equal the limit: 4 bytes at 0xfffffffc pass, 8 bytes
    // there throw.
    if (p.address + size > 0x100000000ull)
        throw InputError{p.label + " lies past 4 GiB, out of the line's reach"};
    Named n{p.label, static_cast<std::uint32_t>(p.address), nullptr, nullptr, ""};
    n.size = static_cast<std::uint32_t>(size);
    n.types = s.types;
    n.place = p;
    return n;
}

void AddLeaves(const Session &s, const debuginfo::Place &p, std::vector<Named> &named)
{
    std::vector<debuginfo::Place> leaves;
    std::string error;
    if (!debuginfo::Leaves(*s.types, p, MOST_SCALARS, leaves, error))
        throw InputError{error};
    for (const debuginfo::Place &leaf : leaves)
        named.push_back(FromPlace(s, leaf));
}

} // namespace

void LoadTypes(const std::vector<char> &bytes, debuginfo::Info &info, Session &s)
{
    std::string why;
    if (debuginfo::Parse(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), info,
                         why)) {
        // Only the address is kept, so info must outlive the session's use of it and every Named
        // made from it.
        s.types = &info;
        return;
    }
    s.typesWhy = s.elfFile + ": " + why;
}

bool ResolveTyped(const Session &s, const std::string &name, std::vector<Named> &named)
{
    if (s.types == nullptr)
        return false;
    const debuginfo::Lookup l = debuginfo::Find(*s.types, name);
    if (l.unknown)
        return false;
    if (!l.error.empty())
        throw InputError{s.elfFile + ": " + l.error};
    if (l.follow) {
        // Where the pointer leads is known only after a read, so until FollowPointers runs the
        // entry stands for the pointer itself.
        Named n = FromPlace(s, l.place);
        n.follow = true;
        named.push_back(n);
        return true;
    }
    AddLeaves(s, l.place, named);
    return true;
}

bool FollowPointers(const Session &s, std::vector<Named> &named,
                    bool (*read)(const Session &, const std::vector<Named> &, Words &))
{
    std::vector<Named> pointers;
    for (const Named &n : named)
        if (n.follow)
            pointers.push_back(n);
    if (pointers.empty())
        return true;
    Words words;
    if (!read(s, pointers, words))
        return false;
    // Built aside to keep the order of the names; named stays as it was if Pointee or AddLeaves
    // throws.
    std::vector<Named> out;
    for (const Named &n : named) {
        if (!n.follow) {
            out.push_back(n);
            continue;
        }
        const debuginfo::Value v = debuginfo::Decode(*n.types, n.place, BytesIn(n, words));
        debuginfo::Place to;
        std::string error;
        if (!debuginfo::Pointee(*n.types, n.place, v.bits, to, error))
            throw InputError{s.elfFile + ": " + error};
        // The new entries have follow unset, so one call goes through one level of pointer.
        AddLeaves(s, to, out);
    }
    named = std::move(out);
    return true;
}

std::vector<std::uint8_t> BytesIn(const Named &n, const Words &words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < n.size; ++i) {
        const std::uint32_t at = n.address + i;
        // The lowest byte of a word has the lowest address: 0x20000006 is found in the word at
        // 0x20000004, shifted right by 16. A word that is absent gives 0, so callers must deal
        // with failed reads themselves.
        const auto w = words.find(at & ~3u);
        bytes.push_back(w == words.end() ? 0
                                         : static_cast<std::uint8_t>(w->second >> (8 * (at & 3))));
    }
    return bytes;
}

std::string ShowTyped(const Named &n, const Words &words)
{
    const debuginfo::Value v = debuginfo::Decode(*n.types, n.place, BytesIn(n, words));
    return n.label + " @ " + Hex(n.address) + " = " + debuginfo::Show(v) + "\n";
}

void TypedJson(json::Value &entry, const Named &n, const Words &words)
{
    const debuginfo::Value v = debuginfo::Decode(*n.types, n.place, BytesIn(n, words));
    entry["type"] = debuginfo::Spell(*n.types, n.place.type);
    entry["kind"] = debuginfo::KindName(v.kind);
    switch (v.kind) {
    case debuginfo::Value::Signed:
        entry["value"] = static_cast<std::int64_t>(v.bits);
        return;
    case debuginfo::Value::Float:
        // JSON has no NaN or infinity: those as their text.
        if (std::isfinite(v.number))
            entry["value"] = v.number;
        else
            entry["value"] = debuginfo::Show(v);
        return;
    case debuginfo::Value::Bool:
        entry["value"] = v.bits != 0;
        return;
    case debuginfo::Value::Text:
    case debuginfo::Value::Raw:
        entry["value"] = v.text;
        return;
    case debuginfo::Value::Enum:
        entry["value"] = static_cast<std::int64_t>(v.bits);
        // With no text from Decode the number still stands, and "enum" is null rather than left
        // out.
        entry["enum"] = v.text.empty() ? json::Value(nullptr) : json::Value(v.text);
        return;
    case debuginfo::Value::Unsigned:
    case debuginfo::Value::Pointer:
        json::SetNumber(entry, "value", v.bits);
        return;
    }
    entry["value"] = nullptr;
}

void CheckTyped(const Named &n, const std::string &text)
{
    if (n.follow)
        throw InputError{"set " + n.label + " is not taken: set what it points to by its own name"};
    // A scratch buffer of zeros: Encode runs only for its error, and the result is dropped.
    std::vector<std::uint8_t> bytes(n.size, 0);
    std::string error;
    if (!debuginfo::Encode(*n.types, n.place, text, bytes, error))
        throw InputError{n.label + ": " + error};
}

bool SetTyped(const Named &n, const std::string &text, bool verify)
{
    const std::uint32_t first = n.address & ~3u;
    // Rounds up to whole words: 2 bytes at 0x20000003 give (3 + 2 + 3) / 4 = 2 words, from
    // 0x20000000.
    const std::uint32_t count = (n.address + n.size - first + 3) / 4;
    Words words;
    // All words are read before one is written, so a failed read leaves the target unchanged.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!Read(first + 4 * i, words[first + 4 * i]))
            return false;
    std::vector<std::uint8_t> bytes = BytesIn(n, words);
    std::string error;
    if (!debuginfo::Encode(*n.types, n.place, text, bytes, error)) {
        std::fprintf(stderr, "uartmem: %s: %s\n", n.label.c_str(), error.c_str());
        return false;
    }
    PlaceBytes(words, n.address, bytes);
    Words back;
    if (!WriteWords(words, verify, back))
        return false;
    if (!verify)
        return true;
    // Compares n's own bytes alone; the other bytes of the same words may differ without failing
    // the check.
    if (BytesIn(n, back) == bytes)
        return true;
    std::fprintf(stderr, "uartmem: %s reads back as %s after a write of %s\n", n.label.c_str(),
                 ShowTyped(n, back).c_str(), text.c_str());
    return false;
}
