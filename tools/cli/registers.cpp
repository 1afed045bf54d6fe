/*
 * Turns the names given on the command line into registers, fields, variables or plain addresses,
 * then reads, prints or writes them through the session's connection. A read resolves the names,
 * gathers the distinct words that hold them, fills a map from word address to value, and has the
 * text and JSON printers take their values out of that map. A write checks all its assignments
 * before it connects, then applies them in the order given. Which of a Named's types, symbol and
 * reg is set picks the path, tested in that order. Bad input throws InputError, while a failed
 * exchange comes back as false and ends in exit status 1.
 */
#include "registers.h"

#include "exchanges.h"
#include "json.h"
#include "numbers.h"
#include "output.h"
#include "places.h"
#include "typed.h"
#include "image/symbols.h"
#include "svd/fields.h"
#include "svd/names.h"
#include "svd/words.h"

#include <algorithm>
#include <cstdio>

namespace {

using tools::Hex;

// A variable's bytes shown at most: a long array is cut short.
constexpr std::uint32_t SHOWN_BYTES = 64;

// The words asked for and the words printed both go by this limit, so that a printer doesn't look
// up a word that was left unread.
std::uint32_t ShownBytes(const Named &n)
{
    return std::min(n.size, SHOWN_BYTES);
}

// The words that hold [address, address + bytes).
svd::Span Covering(std::uint32_t address, std::uint32_t bytes)
{
    // Rounds down to a word, then counts up to the end of the last word touched: 4 bytes at
    // 0x20000006 start at 0x20000004 and take (2 + 4 + 3) / 4 = 2 words. The sum is 64 bits wide
    // because a range that ends at the top of the address space would wrap in 32.
    const std::uint32_t first = address & ~3u;
    return {first, static_cast<unsigned>((std::uint64_t{address} + bytes - first + 3) / 4)};
}

// The words that hold n: a register's span (registers narrower than a
// word are read as the word that holds them, 64-bit ones as two words,
// low first), or the plain address itself, as the target takes it.
svd::Span SpanOf(const Named &n)
{
    // A typed variable is covered at its full size; the cut to SHOWN_BYTES is for the symbol case
    // below.
    if (n.types != nullptr)
        return Covering(n.address, n.size);
    // A long array costs 16 words at most, or 17 when it doesn't start on a word.
    if (n.symbol != nullptr)
        return Covering(n.address, ShownBytes(n));
    // The register's span is dereferenced without a test: Add refuses a register that has none,
    // and Resolve marks such a one in a group as skipped, so callers must ask Readable first.
    return n.reg != nullptr ? *svd::SpanOf(*n.reg) : svd::Span{n.address, 1};
}

// The byte at address, from the words read.
std::uint8_t ByteIn(const Words &words, std::uint32_t address)
{
    // Byte 0 is the low one: for an address ending in 2 the shift is 16, which takes 0x22 from
    // 0x11223344. A word that wasn't read makes at() throw.
    return static_cast<std::uint8_t>(words.at(address & ~3u) >> (8 * (address & 3)));
}

// n bytes (up to 8) from address, as the little-endian value they make.
std::uint64_t BytesAt(const Words &words, std::uint32_t address, std::uint32_t n)
{
    std::uint64_t v = 0;
    // Goes from the highest address down, so that the first byte ends up lowest: bytes 0x34, 0x12
    // give 0x12, then 0x1234. The test before the decrement lets the unsigned counter stop at 0,
    // and n = 0 gives 0.
    for (std::uint32_t i = n; i-- > 0;)
        v = v << 8 | ByteIn(words, address + i);
    return v;
}

// Where no register has the name, the ELF file's symbols do.
bool ResolveSymbol(const Session &s, const std::string &name, std::vector<Named> &named,
                   std::string &error)
{
    // Typed names come first, since they can stand for members and elements; the plain symbol
    // lookup is the fallback, and its error is the one reported.
    if (ResolveTyped(s, name, named))
        return true;
    const std::optional<Place> p = FindVariable(s, name, error);
    if (!p) {
        // A typed form, with no types to read it by: say why there are none.
        if (s.symbols != nullptr && s.types == nullptr &&
            name.find_first_of(".*") != std::string::npos)
            error += "; types: " + s.typesWhy;
        return false;
    }
    Named n{p->label, p->address, nullptr, nullptr, ""};
    n.symbol = p->symbol;
    n.size = *p->size;
    named.push_back(n);
    return true;
}

// The suggestions are joined as a sentence: three near names give "; did you mean A, B or C?", and
// none leaves the message without a question.
std::string Unknown(const Session &s, const std::string &name)
{
    std::string message = s.svdFile + " has no register, field or group " + name;
    const std::vector<std::string> near = svd::Closest(*s.device, name);
    for (std::size_t i = 0; i < near.size(); ++i)
        message += (i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ") + near[i];
    return message + (near.empty() ? "" : "?");
}

// Refusing a register without a span here is what lets SpanOf dereference later. The entry points
// into the device's own registers and fields, so the session's device must outlive it.
void Add(std::vector<Named> &named, const svd::Register &r, const svd::Field *field = nullptr)
{
    if (!svd::SpanOf(r))
        throw InputError{r.name + " lies across two words, which the line can't read as one"};
    // A field's entry keeps its register as well, because the whole register is read and the field
    // is cut from its value.
    named.push_back({field ? r.name + "." + field->name : r.name, r.address, &r, field, ""});
}

// name's registers into named; a group's only when groups are allowed.
void ResolveOne(const Session &s, const std::string &name, bool groups, std::vector<Named> &named)
{
    // A number wins over any name, so text that parses as a word is an address even with an SVD or
    // ELF file loaded.
    if (const auto address = tools::ParseWord(name)) {
        named.push_back({Hex(*address), *address, nullptr, nullptr, ""});
        return;
    }
    if (s.device == nullptr && s.symbols == nullptr)
        throw InputError{"'" + name +
                         "' is not an address, and names need an SVD file "
                         "(--svd FILE or UARTMEM_SVD) or an ELF file (--elf FILE or UARTMEM_ELF)"};
    // Registers first, then variables.
    std::string symbolError;
    if (s.device == nullptr) {
        if (!ResolveSymbol(s, name, named, symbolError))
            throw InputError{symbolError};
        return;
    }
    // The order decides what an ambiguous name means: register, then field, then group, and a
    // variable when none of these has it.
    if (const svd::Register *r = svd::FindRegister(*s.device, name))
        return Add(named, *r);
    if (const auto f = svd::FindField(*s.device, name))
        return Add(named, *f->reg, f->field);
    const std::vector<const svd::Register *> group = svd::FindGroup(*s.device, name);
    // The symbols are searched when no group has the name, and the reason they give is kept, to be
    // joined to the SVD file's below.
    if (group.empty() && ResolveSymbol(s, name, named, symbolError))
        return;
    if (group.empty())
        throw InputError{Unknown(s, name) + (symbolError.empty() ? "" : "; " + symbolError)};
    // Setting passes groups as false, since an assignment needs one target.
    if (!groups)
        throw InputError{name + " is a group of registers: name one register or field"};
    // "group" is a marker rather than a reason: Resolve tells a group's registers by it and
    // replaces it for those that can be read. Add is bypassed so that a register without a span is
    // listed with its reason instead of ending the command.
    for (const svd::Register *r : group)
        named.push_back({r->name, r->address, r, nullptr, "group"});
}

} // namespace

// Works in two passes, because whether a register may be read can depend on others named anywhere
// on the line. A refusal throws for a register named itself, but becomes the skipped text of one
// that came with its group.
std::vector<Named> Resolve(const Session &s, const std::vector<std::string> &names)
{
    std::vector<Named> named;
    for (const std::string &name : names)
        ResolveOne(s, name, true, named);
    // A read with a side effect (a FIFO popped, a flag cleared) only of a
    // register named itself; a group's other registers are shown unread.
    std::vector<const svd::Register *> byName;
    // Must run before the next loop, which overwrites skipped: an empty one is what tells a
    // register named itself from a group's.
    for (const Named &n : named)
        if (n.reg != nullptr && n.skipped.empty())
            byName.push_back(n.reg);
    for (Named &n : named) {
        // A write-only register in a group keeps its marker. The printers test the access before
        // skipped, so the marker isn't shown.
        if (n.reg == nullptr || !svd::Readable(n.reg->access))
            continue;
        const bool group = !n.skipped.empty();
        // Tested before the read is judged, since a register without a span has no words to ask
        // for.
        if (group && !svd::SpanOf(*n.reg)) {
            n.skipped = "it lies across two words, which the line can't read as one";
            continue;
        }
        const std::string why = svd::ReadRefusal(*s.device, *n.reg, byName);
        if (!why.empty() && !group)
            throw InputError{n.label + " is not read: " + why};
        // An empty reason clears the group's marker, and with it Readable turns true for that
        // register.
        n.skipped = why;
    }
    return named;
}

// The words of n must be in the map already: ask Readable and FailureOf first, or at() throws.
std::uint64_t ValueIn(const Named &n, const Words &words)
{
    if (n.symbol != nullptr || n.types != nullptr) {
        // A variable longer than 8 bytes gives its first 8.
        return BytesAt(words, n.address, std::min<std::uint32_t>(ShownBytes(n), 8));
    }
    if (n.reg == nullptr)
        return words.at(n.address);
    // The register's words go in ascending order, the low one of a 64-bit register first, as
    // svd::ValueIn takes them.
    const svd::Span span = SpanOf(n);
    std::vector<std::uint32_t> read;
    for (unsigned i = 0; i < span.words; ++i)
        read.push_back(words.at(span.address + 4 * i));
    return svd::ValueIn(*n.reg, read);
}

// Stricter than svd::Readable, which looks at the access alone: a register with a reason to be
// skipped is out too. Addresses and variables have no register and pass.
bool Readable(const Named &n)
{
    return n.reg == nullptr || (svd::Readable(n.reg->access) && n.skipped.empty());
}

// Adds to words and failures what each word gave, so that one bad address doesn't hide the rest;
// true when no word failed.
bool ReadNamed(const Session &s, const std::vector<Named> &named, Words &words, Failures &failures)
{
    std::vector<std::uint32_t> wanted;
    for (const Named &n : named)
        if (Readable(n)) {
            const svd::Span span = SpanOf(n);
            for (unsigned i = 0; i < span.words; ++i)
                wanted.push_back(span.address + 4 * i);
        }
    // Sorted so that unique finds the repeats. Two fields of one register at 0x40000000 ask for
    // that word twice but read it once, so both show the same moment and a read with a side effect
    // happens a single time.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // With only skipped or write-only registers there is nothing to exchange, which counts as
    // success.
    if (wanted.empty())
        return true;
    std::vector<std::uint32_t> values(wanted.size());
    std::vector<std::string> why;
    const std::uint32_t failed =
        ReadEach(s, wanted.data(), values.data(), why, static_cast<std::uint32_t>(wanted.size()));
    // The vectors run in step with wanted, and an empty reason means the word was read. A failed
    // word gets no entry in words, which is why the printers look for a failure before they take a
    // value.
    for (std::size_t k = 0; k < wanted.size(); ++k)
        if (why[k].empty())
            words[wanted[k]] = values[k];
        else
            failures[wanted[k]] = why[k];
    return failed == 0;
}

// Leaves out the reasons for each word, giving FollowPointers a reader that just succeeds or
// fails.
bool ReadAllNamed(const Session &s, const std::vector<Named> &named, Words &words)
{
    Failures failures;
    return ReadNamed(s, named, words, failures);
}

// The first failed word in address order speaks for the whole item, so a 64-bit register with one
// bad half counts as failed. Empty when nothing failed, or when n wasn't to be read.
std::string FailureOf(const Named &n, const Failures &failures)
{
    if (failures.empty() || !Readable(n))
        return "";
    const svd::Span span = SpanOf(n);
    for (unsigned i = 0; i < span.words; ++i) {
        const auto f = failures.find(span.address + 4 * i);
        if (f != failures.end())
            return f->second;
    }
    return "";
}

// How an enumerated value is shown: its name, and its description too
// when the name says nothing more than the number does (some vendors name
// values "0" and "1").
std::string Shown(const svd::Enumerated &e)
{
    // An empty name doesn't count as digits, though find_first_not_of would find nothing in it
    // either.
    const bool digits =
        !e.name.empty() && e.name.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || e.description.empty())
        return e.name;
    // Cut at the first line break to keep the field on one line; without a break, find gives npos
    // and the whole text stays.
    const std::string about = e.description.substr(0, e.description.find('\n'));
    return e.name + " (" + about + ")";
}

std::string Describe(const svd::Register &r, std::uint64_t value)
{
    // One hex digit for every 4 bits, rounded up: 8 bits give 2 digits, 64 give 16 and a 1-bit
    // register gives 1.
    std::string text = r.name + " @ " + Hex(r.address, 8) + " = " +
                       Hex(value, static_cast<int>((r.size + 3) / 4)) + "\n";
    // The least column widths; longer names and ranges widen them in a first pass, so the paddings
    // below, being width minus size, can't go below zero.
    std::size_t nameWidth = 6, rangeWidth = 7;
    for (const svd::Field &f : r.layout->fields) {
        nameWidth = std::max(nameWidth, f.name.size());
        rangeWidth = std::max(rangeWidth, svd::BitRange(f).size());
    }
    for (const svd::Field &f : r.layout->fields) {
        const std::uint64_t v = svd::FieldValue(value, f);
        const std::string range = svd::BitRange(f);
        text += "  " + f.name + std::string(nameWidth - f.name.size() + 1, ' ') + range +
                std::string(rangeWidth - range.size() + 1, ' ') + "= " + Hex(v, 1);
        if (const svd::Enumerated *e = svd::NameFor(f, v))
            text += "  " + Shown(*e);
        if (f.clipped)
            text += "  (the file runs it past the register: cut to fit)";
        text += "\n";
    }
    return text;
}

// The order of the tests matters: a failure comes first because its words are absent from the map,
// and the access comes before skipped because a write-only register may still hold the group
// marker. With failures null, the words of each readable item must have been read.
std::string Show(const Named &n, const Words &words, const Failures *failures)
{
    if (failures != nullptr) {
        const std::string failure = FailureOf(n, *failures);
        // A plain address is its own label, so it isn't printed a second time after an "@".
        if (!failure.empty())
            return n.label + (n.label == Hex(n.address) ? "" : " @ " + Hex(n.address)) + " " +
                   failure + "\n";
    }
    if (n.types != nullptr)
        return ShowTyped(n, words);
    if (n.symbol != nullptr) {
        // A word at a time, little-endian; a last piece narrower than a
        // word (or a variable narrower than one) at its own size.
        std::string text = n.label + " @ " + Hex(n.address) + " =";
        // Six bytes 01 to 06 are shown as 0x04030201 0x0605: the last piece has 2 bytes, and so 4
        // digits.
        const std::uint32_t shown = ShownBytes(n);
        for (std::uint32_t at = 0; at < shown; at += 4) {
            const std::uint32_t k = std::min<std::uint32_t>(4, shown - at);
            text += " " + Hex(BytesAt(words, n.address + at, k), static_cast<int>(2 * k));
        }
        // What is left is rounded up to words: of 70 bytes, 64 are shown and (6 + 3) / 4 = 2 words
        // are announced.
        if (n.size > shown)
            text += " ... and " + std::to_string((n.size - shown + 3) / 4) + " more words";
        return text + "\n";
    }
    if (n.reg == nullptr)
        return n.label + " = " + Hex(ValueIn(n, words)) + "\n";
    if (!svd::Readable(n.reg->access))
        return n.reg->name + " @ " + Hex(n.address) + " (write-only)\n";
    if (!n.skipped.empty())
        return n.reg->name + " @ " + Hex(n.address) + " not read: " + n.skipped + "\n";
    const std::uint64_t value = ValueIn(n, words);
    if (n.field == nullptr)
        return Describe(*n.reg, value);
    // The map holds the whole register, so the field is cut from the register's value.
    const std::uint64_t v = svd::FieldValue(value, *n.field);
    const svd::Enumerated *e = svd::NameFor(*n.field, v);
    return n.label + " " + svd::BitRange(*n.field) + " = " + Hex(v, 1) +
           (e ? "  " + Shown(*e) : "") + "\n";
}

// The device may keep fewer warnings than it counted; the difference is given as one closing line.
// All go to stderr, apart from the results.
void ShowWarnings(const std::string &file, const svd::Device &device)
{
    for (const svd::Warning &w : device.warnings)
        std::fprintf(stderr, "uartmem: %s:%zu: warning: %s\n", file.c_str(), w.line,
                     w.what.c_str());
    if (device.warningCount > device.warnings.size())
        std::fprintf(stderr, "uartmem: %s: %zu more warnings\n", file.c_str(),
                     device.warningCount - device.warnings.size());
}

// Works from the SVD file alone and opens no connection. An empty result is an error, worded by
// what the pattern was: a wildcard that matched nothing, a field's name, or an unknown name with
// its near ones.
int ListRegisters(const Session &s, const std::string &pattern, bool byAddress)
{
    if (s.device == nullptr)
        throw InputError{"regs needs an SVD file (--svd FILE or UARTMEM_SVD)"};
    std::vector<const svd::Register *> found = svd::Matching(*s.device, pattern);
    if (found.empty()) {
        if (pattern.find_first_of("*?") != std::string::npos)
            throw InputError{"no register in " + s.svdFile + " matches '" + pattern + "'"};
        if (const auto f = svd::FindField(*s.device, pattern))
            throw InputError{pattern + " is a field of " + f->reg->name +
                             ": regs lists registers (get " + pattern + " shows it)"};
        throw InputError{Unknown(s, pattern)};
    }
    // A stable sort leaves registers at the same address in the order the match gave them.
    if (byAddress)
        std::stable_sort(
            found.begin(), found.end(),
            [](const svd::Register *a, const svd::Register *b) { return a->address < b->address; });
    if (s.json) {
        json::Value list = json::Value::array();
        for (const svd::Register *r : found) {
            json::Value entry = json::Value::object();
            entry["name"] = r->name;
            entry["address"] = r->address;
            entry["access"] = svd::NameOf(r->access);
            entry["size"] = r->size;
            entry["reset"] = r->resetValue;
            // The JSON has the whole description, where the table below keeps its first line.
            entry["description"] = r->layout->description;
            list.push_back(entry);
        }
        json::Print(list);
        return 0;
    }
    // Each column as wide as its widest row: an 8-bit register's reset value
    // is 2 digits, a 64-bit one's 16.
    struct Row {
        std::string name, access, reset, description;
        std::uint32_t address;
    };
    std::vector<Row> rows;
    // The widths are known only after the last register, so the rows are built and kept before the
    // first is printed.
    std::size_t name = 0, access = 0, reset = 0;
    for (const svd::Register *r : found) {
        const std::string &about = r->layout->description;
        rows.push_back({r->name, svd::NameOf(r->access),
                        Hex(r->resetValue, static_cast<int>((r->size + 3) / 4)),
                        about.substr(0, about.find('\n')), r->address});
        name = std::max(name, rows.back().name.size());
        access = std::max(access, rows.back().access.size());
        reset = std::max(reset, rows.back().reset.size());
    }
    for (const Row &r : rows) {
        std::string line = r.name + std::string(name - r.name.size() + 1, ' ') + Hex(r.address) +
                           " " + r.access + std::string(access - r.access.size() + 1, ' ') +
                           r.reset;
        // The reset value is padded only when a description follows, so that a line has no
        // trailing spaces.
        if (!r.description.empty())
            line += std::string(reset - r.reset.size() + 2, ' ') + r.description;
        std::fprintf(Results(), "%s\n", line.c_str());
    }
    return 0;
}

namespace {

// The bits are given as an inclusive pair, so a field with lsb 4 and width 3 has msb 6. The enum
// key is there even when the value has no name, as null.
json::Value FieldJson(const svd::Field &f, std::uint64_t v)
{
    const svd::Enumerated *e = svd::NameFor(f, v);
    json::Value field = json::Value::object();
    field["name"] = f.name;
    field["msb"] = f.lsb + f.width - 1;
    field["lsb"] = f.lsb;
    json::SetNumber(field, "value", v);
    field["enum"] = e ? json::Value(e->name) : json::Value(nullptr);
    return field;
}

// A variable's JSON: its value, or the words shown of a long one.
void VariableJson(json::Value &entry, const Named &n, const Words &words)
{
    // The full size, also when the words below are cut short.
    entry["size"] = n.size;
    const std::uint32_t shown = ShownBytes(n);
    // Up to 4 bytes make one number under "value". From 5 on there is a list under "words", whose
    // last entry may be narrower: 6 bytes give a 4-byte and a 2-byte entry.
    if (shown <= 4) {
        json::SetNumber(entry, "value", ValueIn(n, words));
        return;
    }
    json::Value list = json::Value::array();
    for (std::uint32_t at = 0; at < shown; at += 4)
        list.push_back(BytesAt(words, n.address + at, std::min<std::uint32_t>(4, shown - at)));
    entry["words"] = list;
    // Counted in bytes, unlike the text form's words: a 100-byte variable has 36 more.
    if (n.size > shown)
        entry["more_bytes"] = n.size - shown;
}

// A register's JSON: its value and its fields (or the one field named).
void RegisterJson(json::Value &entry, const Named &n, const Words &words)
{
    const std::uint64_t value = ValueIn(n, words);
    json::Value fields = json::Value::array();
    // For a field named itself, "value" is the field's and not the register's, and the list has
    // that field alone, so the two agree.
    if (n.field != nullptr) {
        const std::uint64_t v = svd::FieldValue(value, *n.field);
        json::SetNumber(entry, "value", v);
        fields.push_back(FieldJson(*n.field, v));
    } else {
        json::SetNumber(entry, "value", value);
        for (const svd::Field &f : n.reg->layout->fields)
            fields.push_back(FieldJson(f, svd::FieldValue(value, f)));
    }
    entry["fields"] = fields;
}

} // namespace

// Keeps the same order of tests as Show, for the same reasons. A failed item becomes an error
// object with its label and address, so it still has its place in the list.
json::Value Json(const Named &n, const Words &words, const Failures &failures)
{
    const std::string failure = FailureOf(n, failures);
    if (!failure.empty())
        return json::Error(failure, n.label, n.address);
    json::Value entry = json::Value::object();
    entry["name"] = n.label;
    entry["address"] = n.address;
    if (n.types != nullptr)
        TypedJson(entry, n, words);
    else if (n.symbol != nullptr)
        VariableJson(entry, n, words);
    else if (n.reg == nullptr)
        json::SetNumber(entry, "value", ValueIn(n, words));
    else if (!svd::Readable(n.reg->access))
        entry["skipped"] = "write-only";
    else if (!n.skipped.empty())
        entry["skipped"] = n.skipped;
    else
        RegisterJson(entry, n, words);
    return entry;
}

int GetRegisters(const Session &s, const std::vector<std::string> &names)
{
    // Done before connecting, so that a bad name or a refused read throws with nothing sent.
    std::vector<Named> named = Resolve(s, names);
    Connection c(s);
    if (!c.Open())
        return 1;
    Words words;
    // Names that go through pointers need the target's memory to find their address, so this comes
    // after Open and before the main read, which takes its words from those addresses. A failure
    // here ends the command without any values.
    if (!FollowPointers(s, named, ReadAllNamed)) {
        if (s.json)
            json::PrintFailure(true, FailureText());
        return 1;
    }
    Failures failures;
    // A failed word doesn't stop the output: each name is printed with its value or its failure,
    // and the exit status tells that something was missing.
    const bool all = ReadNamed(s, named, words, failures);
    if (s.json) {
        json::Value list = json::Value::array();
        for (const Named &n : named)
            list.push_back(Json(n, words, failures));
        json::Print(list);
    } else {
        for (const Named &n : named)
            std::fputs(Show(n, words, &failures).c_str(), Results());
    }
    return all ? 0 : 1;
}

// Changes just the given bytes of each word: 0xAB at an address ending in 2 turns 0x11223344 into
// 0x11AB3344.
void PlaceBytes(Words &words, std::uint32_t address, const std::vector<std::uint8_t> &bytes)
{
    for (std::uint32_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t at = address + i;
        const unsigned shift = 8 * (at & 3);
        // A word missing from the map is created as 0, so a caller that must keep the neighbouring
        // bytes has to put the word in as read first.
        std::uint32_t &w = words[at & ~3u];
        w = (w & ~(0xFFu << shift)) | std::uint32_t{bytes[i]} << shift;
    }
}

// All words are written before the first is read back, so that the check sees the final state. A
// failed write stops at once and leaves the earlier ones in place. Comparing what was read is up
// to the caller.
bool WriteWords(const Words &words, bool verify, Words &back)
{
    for (const auto &w : words)
        if (!Write(w.first, w.second))
            return false;
    if (verify)
        for (const auto &w : words)
            if (!Read(w.first, back[w.first]))
                return false;
    return true;
}

namespace {

// One assignment, checked and ready to send. It holds its own copy of the target, as the list it
// was resolved into is gone by the time it is applied.
struct Change {
    Named target;
    std::uint64_t value; // of the register, word or field
    svd::Plan plan;      // for a register or field
    std::string text;    // for a typed variable: the value as typed
};

// The rest of a word a variable shares with another is written back as
// read, which races the target's own writes to it.
void RefuseSharedWords(const Session &s, const Named &n, bool wholeWord)
{
    // Without a symbol table there are no neighbours to know of, and --whole-word accepts the
    // write-back.
    if (s.symbols == nullptr || wholeWord)
        return;
    const auto others = image::SharingWords(*s.symbols, n.address, n.size);
    if (others.empty())
        return;
    std::string list;
    for (std::size_t i = 0; i < others.size(); ++i)
        list += (i == 0 ? "" : i + 1 == others.size() ? " and " : ", ") + others[i]->name;
    throw InputError{n.label + " shares its word with " + list +
                     ", which a write of the word would write back as read: "
                     "--whole-word to do so"};
}

// A typed variable's member or element: text checked against its type.
Change CheckedTyped(const Session &s, const std::vector<Named> &named, const std::string &name,
                    const std::string &text, bool wholeWord)
{
    const Named &n = named.front();
    // A single entry isn't enough: its label must also be the name as typed, which rules out a
    // name that expanded into something below it.
    if (named.size() != 1 || n.label != name)
        throw InputError{name + " is " + debuginfo::Spell(*s.types, n.place.variable->type) +
                         ": set one of its members or elements"};
    // The text is checked now but kept as text, to be turned into bytes when it is applied; the
    // Change's value stays 0 and unused.
    CheckTyped(n, text);
    RefuseSharedWords(s, n, wholeWord);
    return Change{n, 0, {}, text};
}

// A variable from the symbol table: a number that fits its size, a word
// at most.
Change CheckedSymbol(const Session &s, const Named &n, const std::string &text, bool wholeWord)
{
    if (n.size > 4)
        throw InputError{n.label + " is " + std::to_string(n.size) + " bytes: set a word of it, " +
                         n.label + "[INDEX] or " + n.label + "+OFFSET"};
    const auto value = tools::ParseWord(text);
    if (!value)
        throw InputError{"'" + text + "' is not a number"};
    // The size counts as bits: a 1-byte variable has 8, so 255 fits and 256 is refused instead of
    // being cut.
    if (!svd::Fits(*value, 8 * n.size))
        throw InputError{Hex(*value, 1) + " does not fit " + n.label + "'s " +
                         std::to_string(n.size) + (n.size == 1 ? " byte" : " bytes")};
    RefuseSharedWords(s, n, wholeWord);
    return Change{n, *value, {}, ""};
}

// The value text gives a register, field or word: a number, or an
// enumerated value's name (a one-field register's too, in the field's
// bits); InputError listing the names when it is neither.
std::uint64_t ValueFor(const Named &n, const std::string &text)
{
    // Doesn't check that the value fits; the caller does that against the width of the field,
    // register or word.
    const svd::Field *f = n.field;
    std::optional<std::uint64_t> value;
    // A register of one field takes that field's names too, as the whole
    // register's value (REG=ENUM as REG=ENUM's number in the field's bits).
    const svd::Field *only = f == nullptr && n.reg != nullptr && n.reg->layout->fields.size() == 1
                                 ? &n.reg->layout->fields[0]
                                 : nullptr;
    // Each kind has its own parser: a field takes numbers and names, a register a number of up to
    // 64 bits, an address a number of one word.
    if (f != nullptr)
        value = svd::ValueOf(*f, text);
    else if (n.reg != nullptr)
        value = tools::ParseWide(text);
    else if (const auto word = tools::ParseWord(text))
        value = *word;
    // Tried after the number, so a name made of digits counts as the register's number. The name's
    // value moves to the field's place: 2 in a field with lsb 4 makes 0x20, and the register's
    // other bits are 0.
    if (!value && only != nullptr)
        if (const auto named = svd::ValueOf(*only, text))
            value = *named << only->lsb;
    if (value)
        return *value;
    std::string message = "'" + text + "' is not a number";
    // The names listed are those that would have been accepted, from the field itself or from the
    // register's one field.
    const svd::Field *named = f != nullptr ? f : only;
    if (named != nullptr && !named->values.empty()) {
        message +=
            " nor one of " + (f != nullptr ? n.label : n.label + "." + named->name) + "'s values:";
        for (const svd::Enumerated &e : named->values)
            message += " " + e.name;
    }
    throw InputError{message};
}

// How a register's change goes on the line (svd::PlanSet), refused when
// it can't leave the rest of the word as it is, or can't be read back.
svd::Plan PlanFor(const Session &s, const Named &n, bool verify, bool wholeWord)
{
    std::string why;
    const auto plan = svd::PlanSet(*s.device, *n.reg, n.field, wholeWord, why);
    if (!plan)
        throw InputError{why};
    // No register is passed as named, so one whose read has a side effect is refused even though
    // the user named it: that name asked for a write.
    if (verify) {
        // Reading it back must not change anything either.
        const std::string refusal = svd::ReadRefusal(*s.device, *n.reg, {});
        // Drops the refusal from ": name" on; one without that part stays whole, as find gives
        // npos.
        if (!refusal.empty())
            throw InputError{n.label + " can't be read back for --verify: " +
                             refusal.substr(0, refusal.find(": name"))};
    }
    return *plan;
}

// Turns NAME=VALUE into a Change without touching the target, throwing on whatever can be refused
// beforehand.
Change Checked(const Session &s, const std::string &assignment, bool verify, bool wholeWord)
{
    // Split at the first '=', so the value may contain more of them; an empty name is refused.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        throw InputError{"set wants NAME=VALUE, not '" + assignment + "'"};
    const std::string name = assignment.substr(0, equals), text = assignment.substr(equals + 1);
    std::vector<Named> named;
    ResolveOne(s, name, false, named);
    const Named &n = named.front();
    if (n.types != nullptr)
        return CheckedTyped(s, named, name, text, wholeWord);
    if (n.symbol != nullptr)
        return CheckedSymbol(s, n, text, wholeWord);
    const svd::Field *f = n.field;
    // A field needs both its register and itself to be writable.
    if (n.reg != nullptr && (!svd::Writable(n.reg->access) || (f && !svd::Writable(f->access))))
        throw InputError{n.label + " is read-only"};
    // Changing one field means reading the register to keep the others.
    if (f != nullptr && !svd::Readable(n.reg->access))
        throw InputError{n.label +
                         " is in a write-only register, which can't be read to change one "
                         "field: set " +
                         n.reg->name + " whole"};
    const std::uint64_t value = ValueFor(n, text);
    // The narrowest target sets the limit: a 3-bit field takes 0 to 7, and a plain address a full
    // 32-bit word.
    const unsigned bits = f ? f->width : n.reg ? n.reg->size : 32;
    if (!svd::Fits(value, bits))
        throw InputError{Hex(value, 1) + " does not fit " + n.label + "'s " + std::to_string(bits) +
                         (bits == 1 ? " bit" : " bits")};
    // A plain address keeps the empty plan, and Apply then writes its one word as it is.
    Change change{n, value, {}, ""};
    if (n.reg != nullptr)
        change.plan = PlanFor(s, n, verify, wholeWord);
    return change;
}

// Sized before reading, so the words are in address order, low one first. On a failure the rest
// stay 0 and the result mustn't be used.
bool ReadSpan(const svd::Span &span, std::vector<std::uint32_t> &words)
{
    words.assign(span.words, 0);
    for (unsigned i = 0; i < span.words; ++i)
        if (!Read(span.address + 4 * i, words[i]))
            return false;
    return true;
}

// A variable: each word it touches read first when it gives only part of
// it, then written; with verify, read back.
bool ApplyToSymbol(const Change &c, bool verify)
{
    const Named &n = c.target;
    const svd::Span span = Covering(n.address, n.size);
    Words words;
    for (unsigned i = 0; i < span.words; ++i) {
        const std::uint32_t at = span.address + 4 * i;
        // True when the word lies entirely inside the variable. A 2-byte variable at 0x20000002
        // starts after its word at 0x20000000, so that word is read first to keep its other half.
        // The 64-bit sums keep a word at 0xFFFFFFFC from wrapping to 0.
        const bool whole =
            n.address <= at && std::uint64_t{at} + 4 <= std::uint64_t{n.address} + n.size;
        words[at] = 0;
        if (!whole && !Read(at, words[at]))
            return false;
    }
    // Low byte first, as the target stores it: 0x1234 in 2 bytes becomes 0x34, 0x12. CheckedSymbol
    // limits the size to 4, which keeps the shift within the value.
    std::vector<std::uint8_t> bytes(n.size);
    for (std::uint32_t i = 0; i < n.size; ++i)
        bytes[i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    PlaceBytes(words, n.address, bytes);
    Words back;
    if (!WriteWords(words, verify, back))
        return false;
    if (!verify)
        return true;
    // Compares the variable's own bytes, so a neighbour that the target changed meanwhile doesn't
    // count as a mismatch.
    const std::uint64_t got = ValueIn(n, back);
    if (got == c.value)
        return true;
    std::fprintf(stderr, "uartmem: %s reads back %s after a write of %s\n", n.label.c_str(),
                 Hex(got, 1).c_str(), Hex(c.value, 1).c_str());
    return false;
}

// Sends one change. Any read that keeps other bits happens here and not during the check, so a
// second field of the same register starts from the word the first one left.
bool Apply(const Change &c, bool verify)
{
    const Named &n = c.target;
    if (n.types != nullptr)
        return SetTyped(n, c.text, verify);
    if (n.symbol != nullptr)
        return ApplyToSymbol(c, verify);
    std::vector<std::uint32_t> words;
    svd::Span span{n.address, 1};
    if (n.reg == nullptr) {
        words.push_back(static_cast<std::uint32_t>(c.value));
    } else {
        span = c.plan.span;
        std::vector<std::uint32_t> read;
        // Read only when the plan needs the old contents; otherwise Compose gets an empty list.
        if (c.plan.read && !ReadSpan(span, read))
            return false;
        words = svd::Compose(*n.reg, n.field, c.value, c.plan, read);
    }
    // In address order, so the low word of a 64-bit register goes first. If the second write
    // fails, the first has already taken effect.
    for (unsigned i = 0; i < span.words; ++i)
        if (!Write(span.address + 4 * i, words[i]))
            return false;
    // Said once the writes have succeeded, and before the check, so it appears even if the read
    // back fails. It is empty for a plain address.
    if (!c.plan.rewritten.empty())
        std::fprintf(stderr,
                     "uartmem: %s: rewrote %s in the word at %s, as read but for flags "
                     "that a write changes\n",
                     n.label.c_str(), svd::List(c.plan.rewritten).c_str(),
                     Hex(span.address).c_str());
    if (!verify)
        return true;
    std::vector<std::uint32_t> back;
    if (!ReadSpan(span, back))
        return false;
    // A plain address compares its one word; a register is put together from its words, and a
    // field cut from that, so that it is compared in the same form as the value given.
    std::uint64_t got = back[0];
    if (n.reg != nullptr) {
        got = svd::ValueIn(*n.reg, back);
        if (n.field != nullptr)
            got = svd::FieldValue(got, *n.field);
    }
    if (got == c.value)
        return true;
    std::fprintf(stderr, "uartmem: %s reads back %s after a write of %s\n", n.label.c_str(),
                 Hex(got, 1).c_str(), Hex(c.value, 1).c_str());
    return false;
}

} // namespace

// Stops at the first change that fails; those before it stay written, as nothing is undone.
int SetRegisters(const Session &s, const std::vector<std::string> &assignments, bool verify,
                 bool wholeWord)
{
    std::vector<Change> changes;
    for (const std::string &a : assignments)
        changes.push_back(Checked(s, a, verify, wholeWord)); // every one, before anything is sent
    Connection c(s);
    if (!c.Open())
        return 1;
    for (const Change &change : changes)
        if (!Apply(change, verify))
            return 1;
    return 0;
}
