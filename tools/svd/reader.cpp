// RapidXML parses the file in place; the walk below flattens what it finds,
// carrying down what registers inherit (size, access, reset value, views)
// and expanding arrays and derived peripherals as it goes.
//
// Real vendor files break the schema in small ways, so an element that
// can't be used is dropped with a warning and the rest of the file still
// loads. Only a file that isn't SVD, or that trips one of the bounds below
// (which keep a hostile file from overflowing the stack or memory), is
// refused whole.
#include "reader.h"

#include "fields.h"
#include "files.h"
#include "names.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace svd {

namespace {

using Node = rapidxml::xml_node<char>;

// Real files nest a dozen levels; RapidXML recurses once a level.
constexpr int MAX_DEPTH = 64;
// After arrays and derived peripherals; the largest real files have tens
// of thousands.
constexpr std::uint64_t MAX_REGISTERS = 1u << 20;
constexpr std::uint64_t MAX_FIELDS = 1u << 22;
// What the registers, fields and values built take, names and
// descriptions included: derived peripherals and arrays copy them.
constexpr std::uint64_t MAX_BUILT_BYTES = 256u << 20;
constexpr std::size_t MAX_FILE_BYTES = 256u << 20;
constexpr std::size_t KEPT_WARNINGS = 5;

// The file as a whole can't be used: not SVD, or past a bound.
struct Refused {
    std::string what;
    const char *where;
};

// One element can't be used: dropped, with a warning.
struct Unusable {
    std::string what;
    const char *where;
};

// Text from the file inside a message: one line, and not too long.
std::string Quoted(const std::string &text)
{
    std::string q = "'";
    for (std::size_t i = 0; i < text.size() && i < 40; ++i)
        q += static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f ? '?' : text[i];
    return q + (text.size() > 40 ? "...'" : "'");
}

std::string Trimmed(const char *text, std::size_t size)
{
    std::size_t begin = 0, end = size;
    while (begin < end && std::strchr(" \t\r\n", text[begin]) != nullptr)
        ++begin;
    while (end > begin && std::strchr(" \t\r\n", text[end - 1]) != nullptr)
        --end;
    return std::string(text + begin, end - begin);
}

std::string Text(const Node *n, const char *child)
{
    const Node *c = n->first_node(child);
    return c == nullptr ? "" : Trimmed(c->value(), c->value_size());
}

std::uint64_t Add(std::uint64_t a, std::uint64_t b)
{
    return a > ~0ull - b ? ~0ull : a + b;
}

std::uint64_t Times(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > ~0ull / b ? ~0ull : a * b;
}

enum class Parsed { OK, NOT_A_NUMBER, TOO_LARGE };

// SVD's numbers: decimal, 0x hex, #binary, with an optional k, M, G or T.
Parsed ParseNumber(const std::string &text, std::uint64_t &value)
{
    std::size_t at = text.size() > 1 && text[0] == '+' ? 1 : 0, end = text.size();
    unsigned base = 10;
    if (text.size() > at + 1 && text[at] == '#') {
        base = 2;
        at += 1;
    } else if (text.size() > at + 2 && text[at] == '0' &&
               (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    unsigned shift = 0;
    if (base != 16 && end > at && std::strchr("kKmMgGtT", text[end - 1]) != nullptr) {
        const char s = static_cast<char>(text[end - 1] | 0x20);
        shift = s == 'k' ? 10 : s == 'm' ? 20 : s == 'g' ? 30 : 40;
        --end;
    }
    if (at == end)
        return Parsed::NOT_A_NUMBER;
    bool tooLarge = false;
    value = 0;
    for (; at < end; ++at) {
        const char c = static_cast<char>(text[at] | 0x20);
        unsigned digit = 99;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        if (digit >= base)
            return Parsed::NOT_A_NUMBER;
        if (value > (~0ull - digit) / base)
            tooLarge = true; // still checked to the end: garbage is garbage
        value = value * base + digit;
    }
    if (tooLarge || value > ~0ull >> shift)
        return Parsed::TOO_LARGE;
    value <<= shift;
    return Parsed::OK;
}

// text, from element `what` at where, as a number; nothing when it isn't
// one. A number past 64 bits refuses the file: it is never wrapped.
std::optional<std::uint64_t> Number(const std::string &text, const char *what, const char *where)
{
    std::uint64_t value = 0;
    switch (ParseNumber(text, value)) {
    case Parsed::OK:
        return value;
    case Parsed::TOO_LARGE:
        throw Refused{"<" + std::string(what) + "> " + Quoted(text) + " is past 64 bits", where};
    default:
        return std::nullopt;
    }
}

// The number in child, fallback when there is none.
std::uint64_t NumberIn(const Node *n, const char *child, std::optional<std::uint64_t> fallback)
{
    const Node *c = n->first_node(child);
    if (c == nullptr) {
        if (!fallback)
            throw Unusable{"<" + std::string(n->name()) + "> has no <" + child + ">", n->name()};
        return *fallback;
    }
    const std::string text = Trimmed(c->value(), c->value_size());
    const auto v = Number(text, child, c->value());
    if (!v)
        throw Unusable{"<" + std::string(child) + "> is not a number: " + Quoted(text), c->value()};
    return *v;
}

// The walk of the file, and what it found on the way.
struct Walker {
    explicit Walker(Device &d) : device(d) {}
    Device &device;
    std::map<std::string, const Node *> enumerations;
    std::map<std::string, const Node *> peripherals;
    // Warnings: the first few kept (where, what), each element's once.
    std::vector<std::pair<const char *, std::string>> kept;
    std::set<std::pair<const char *, std::size_t>> warned;
    std::uint64_t fields = 0, built = 0;
    std::map<std::tuple<const Node *, const Node *, unsigned, int, int, int, std::uint64_t>,
             std::shared_ptr<const Layout>>
        layouts;
    std::map<std::string, std::uint32_t> viewSets, viewOptions;
    std::map<const Node *, std::uint64_t> counted;
    std::map<const Node *, int> links;
};

void Warn(Walker &w, const char *where, const std::string &what)
{
    if (!w.warned.emplace(where, std::hash<std::string>{}(what)).second)
        return;
    if (w.kept.size() < KEPT_WARNINGS)
        w.kept.emplace_back(where, what);
    ++w.device.warningCount;
}

void Spend(Walker &w, std::uint64_t bytes, const char *where)
{
    w.built += bytes;
    if (w.built > MAX_BUILT_BYTES)
        throw Refused{"what the file describes takes more than " +
                          std::to_string(MAX_BUILT_BYTES >> 20) +
                          " MiB once arrays and derived "
                          "elements are spelled out",
                      where};
}

std::string NameIn(const Node *n)
{
    const std::string name = Text(n, "name");
    if (name.empty())
        throw Unusable{"<" + std::string(n->name()) + "> has no <name>", n->name()};
    return name;
}

// One of the schema's words, matched whatever its letter case (vendors'
// files spell read-writeonce), with a warning when the case differs.
template <typename T, std::size_t N>
std::optional<T> Word(Walker &w, const Node *c, const std::pair<const char *, T> (&words)[N])
{
    const std::string text = Trimmed(c->value(), c->value_size());
    for (const auto &word : words) {
        if (!SameName(text, word.first))
            continue;
        if (text != word.first)
            Warn(w, c->value(),
                 "<" + std::string(c->name()) + "> " + Quoted(text) + " taken as " + word.first);
        return word.second;
    }
    return std::nullopt;
}

const std::pair<const char *, Access> ACCESS[] = {{"read-write", Access::READ_WRITE},
                                                  {"read-only", Access::READ_ONLY},
                                                  {"write-only", Access::WRITE_ONLY},
                                                  {"writeOnce", Access::WRITE_ONCE},
                                                  {"read-writeOnce", Access::READ_WRITE_ONCE}};
const std::pair<const char *, WriteEffect> WRITES[] = {
    {"oneToClear", WriteEffect::ONE_TO_CLEAR},
    {"oneToSet", WriteEffect::ONE_TO_SET},
    {"oneToToggle", WriteEffect::ONE_TO_TOGGLE},
    {"zeroToClear", WriteEffect::ZERO_TO_CLEAR},
    {"zeroToSet", WriteEffect::ZERO_TO_SET},
    {"zeroToToggle", WriteEffect::ZERO_TO_TOGGLE},
    {"clear", WriteEffect::CLEAR},
    {"set", WriteEffect::SET},
    {"modify", WriteEffect::MODIFY}};
const std::pair<const char *, ReadEffect> READS[] = {
    {"clear", ReadEffect::CLEAR},
    {"set", ReadEffect::SET},
    {"modify", ReadEffect::MODIFY},
    {"modifyExternal", ReadEffect::MODIFY_EXTERNAL}};

// What registers inherit from the levels above them, and what a register
// passes to its fields.
struct Props {
    unsigned size = 32;
    Access access = Access::READ_WRITE;
    std::uint64_t resetValue = 0;
    WriteEffect write = WriteEffect::MODIFY;
    ReadEffect read = ReadEffect::NONE;
};

Props Inherit(Walker &w, const Node *n, Props p)
{
    const std::uint64_t size = NumberIn(n, "size", p.size);
    if (size != 8 && size != 16 && size != 32 && size != 64)
        throw Unusable{"<" + std::string(n->name()) + "> of " + std::to_string(size) +
                           " bits (a register has 8, 16, 32 or 64)",
                       n->name()};
    p.size = static_cast<unsigned>(size);
    p.resetValue = NumberIn(n, "resetValue", p.resetValue);
    if (const Node *a = n->first_node("access")) {
        if (const auto access = Word(w, a, ACCESS))
            p.access = *access;
        else
            Warn(w, a->value(),
                 "<access> " + Quoted(Trimmed(a->value(), a->value_size())) +
                     " is not one SVD has: taken as " + NameOf(p.access));
    }
    return p;
}

// A register's or field's own modifiedWriteValues and readAction. One the
// schema doesn't have is taken as having an effect, the safe guess for both.
void EffectsOf(Walker &w, const Node *n, Props &p)
{
    if (const Node *m = n->first_node("modifiedWriteValues")) {
        if (const auto write = Word(w, m, WRITES)) {
            p.write = *write;
        } else {
            p.write = WriteEffect::CLEAR;
            Warn(w, m->value(),
                 "<modifiedWriteValues> " + Quoted(Trimmed(m->value(), m->value_size())) +
                     " is not one SVD has: taken as clear (any write changes it)");
        }
    }
    if (const Node *r = n->first_node("readAction")) {
        if (const auto read = Word(w, r, READS)) {
            p.read = *read;
        } else {
            p.read = ReadEffect::MODIFY;
            Warn(w, r->value(),
                 "<readAction> " + Quoted(Trimmed(r->value(), r->value_size())) +
                     " is not one SVD has: taken as modify");
        }
    }
}

// dimIndex: a list (A,B,C), or a range of numbers (0-7) or letters (A-D).
// A range too large for any array refuses the file before it is spelled out.
std::vector<std::string> IndexNames(const std::string &text, std::uint64_t count, const char *where)
{
    std::vector<std::string> names;
    const std::size_t dash = text.find('-');
    if (text.find(',') == std::string::npos && dash != std::string::npos) {
        const std::string from = text.substr(0, dash), to = text.substr(dash + 1);
        const auto a = Number(from, "dimIndex", where), b = Number(to, "dimIndex", where);
        const auto letter = [](const std::string &s) {
            return s.size() == 1 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
        };
        if (a && b && *a <= *b) {
            if (*b - *a >= MAX_REGISTERS)
                throw Refused{"<dimIndex> " + Quoted(text) + " is a range past " +
                                  std::to_string(MAX_REGISTERS) + " elements",
                              where};
            if (*b - *a + 1 == count)
                for (std::uint64_t i = *a; i <= *b; ++i)
                    names.push_back(std::to_string(i));
        } else if (letter(from) && letter(to) && from[0] <= to[0] &&
                   (from[0] <= 'Z') == (to[0] <= 'Z')) {
            if (static_cast<std::uint64_t>(to[0] - from[0]) + 1 == count)
                for (char c = from[0]; c <= to[0]; ++c)
                    names.push_back(std::string(1, c));
        } else {
            throw Unusable{"<dimIndex> " + Quoted(text) + " is no list or range", where};
        }
        if (names.empty())
            throw Unusable{"<dimIndex> " + Quoted(text) + " is not <dim>'s " +
                               std::to_string(count) + " elements",
                           where};
        return names;
    }
    std::size_t at = 0,
                commas = static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
    if (commas + 1 != count)
        throw Unusable{"<dimIndex> " + Quoted(text) + " names " + std::to_string(commas + 1) +
                           " elements, not <dim>'s " + std::to_string(count),
                       where};
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        names.push_back(Trimmed(text.data() + at, comma - at));
        at = comma + 1;
    }
    return names;
}

// An element's number of copies: its <dim>, checked against the bound.
std::uint64_t DimCount(const Node *n)
{
    const Node *d = n->first_node("dim");
    if (d == nullptr)
        return 1;
    const std::uint64_t count = NumberIn(n, "dim", std::nullopt);
    if (count > MAX_REGISTERS)
        throw Refused{"<dim> of " + std::to_string(count) + " is past " +
                          std::to_string(MAX_REGISTERS) + " elements",
                      d->value()};
    if (count == 0)
        throw Unusable{"<dim> of 0", d->value()};
    return count;
}

// An array's size, step and index names; one element, unnamed, for a
// single register.
struct Dim {
    std::uint64_t increment = 0;
    std::vector<std::string> index{""};
};

Dim DimOf(const Node *n)
{
    Dim d;
    const std::uint64_t count = DimCount(n);
    if (n->first_node("dim") == nullptr)
        return d;
    d.increment = NumberIn(n, "dimIncrement", std::nullopt);
    d.index.clear();
    if (const Node *ix = n->first_node("dimIndex"))
        d.index = IndexNames(Trimmed(ix->value(), ix->value_size()), count, ix->value());
    else
        for (std::uint64_t i = 0; i < count; ++i)
            d.index.push_back(std::to_string(i));
    return d;
}

// An element's name in an array: %s (in REG%s or REG[%s]) stands for its index.
std::string NameAt(const Node *n, const std::string &name, const Dim &d, std::size_t k)
{
    const std::size_t at = name.find("%s");
    if (at == std::string::npos) {
        if (d.index.size() > 1 || !d.index[0].empty())
            throw Unusable{Quoted(name) + " is an array without %s in its name", n->name()};
        return name;
    }
    return name.substr(0, at) + d.index[k] + name.substr(at + 2);
}

const Node *Enumeration(Walker &w, const Node *n)
{
    const rapidxml::xml_attribute<char> *from = n->first_attribute("derivedFrom");
    if (from == nullptr)
        return n;
    std::string name = from->value();
    name = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
    const auto found = w.enumerations.find(name);
    if (found == w.enumerations.end() || found->second == n) {
        Warn(w, from->value(),
             "<enumeratedValues> derives from " + Quoted(from->value()) +
                 ", which the file does not have: dropped");
        return nullptr;
    }
    // One level only: a list that derives again may run in a cycle.
    if (found->second->first_attribute("derivedFrom") != nullptr) {
        Warn(w, from->value(),
             "<enumeratedValues> derives from " + Quoted(from->value()) +
                 ", which derives again: dropped");
        return nullptr;
    }
    return found->second;
}

void AddValues(Walker &w, const Node *field, Field &f)
{
    for (const Node *e = field->first_node("enumeratedValues"); e != nullptr;
         e = e->next_sibling("enumeratedValues")) {
        const Node *list = Enumeration(w, e);
        for (const Node *v = list ? list->first_node("enumeratedValue") : nullptr; v != nullptr;
             v = v->next_sibling("enumeratedValue")) {
            const std::string value = Text(v, "value");
            // A default, or a pattern with don't-care bits (#1x0), names no one value.
            if (value.empty() ||
                value.find_first_of("xX", value[0] == '#' ? 1 : 2) != std::string::npos)
                continue;
            const std::string name = Text(v, "name");
            const auto number = Number(value, "value", v->name());
            if (!number || name.empty()) {
                Warn(w, v->name(),
                     "<enumeratedValue> " + Quoted(name) + " of " + Quoted(value) +
                         " is not a named number: dropped");
                continue;
            }
            f.values.push_back({name, Text(v, "description"), *number});
        }
    }
}

// The field's bits, in any of SVD's three ways.
void BitsOf(Walker &w, const Node *n, Field &f)
{
    std::uint64_t lsb = 0, msb = 0;
    if (n->first_node("bitOffset") != nullptr) {
        lsb = NumberIn(n, "bitOffset", std::nullopt);
        const std::uint64_t width = NumberIn(n, "bitWidth", 1);
        if (width == 0)
            throw Unusable{"field " + Quoted(f.name) + " is 0 bits wide", n->name()};
        msb = Add(lsb, width - 1);
    } else if (n->first_node("lsb") != nullptr) {
        lsb = NumberIn(n, "lsb", std::nullopt);
        msb = NumberIn(n, "msb", std::nullopt);
    } else if (const Node *r = n->first_node("bitRange")) {
        const std::string text = Trimmed(r->value(), r->value_size());
        const std::size_t colon = text.find(':');
        std::optional<std::uint64_t> hi, lo;
        if (text.size() > 2 && text.front() == '[' && text.back() == ']' &&
            colon != std::string::npos) {
            const std::string high = text.substr(1, colon - 1),
                              low = text.substr(colon + 1, text.size() - colon - 2);
            hi = Number(Trimmed(high.data(), high.size()), "bitRange", r->value());
            lo = Number(Trimmed(low.data(), low.size()), "bitRange", r->value());
        }
        if (!hi || !lo)
            throw Unusable{"<bitRange> is not [msb:lsb]: " + Quoted(text), r->value()};
        msb = *hi;
        lsb = *lo;
    } else {
        throw Unusable{"field " + Quoted(f.name) + " has no bits", n->name()};
    }
    if (msb < lsb) {
        // The same bits either way round: the file gave lsb first.
        Warn(w, n->name(),
             "field " + Quoted(f.name) + " has its msb below its lsb: taken as bits " +
                 std::to_string(msb) + " to " + std::to_string(lsb));
        std::swap(msb, lsb);
    }
    if (lsb > 63)
        throw Unusable{"field " + Quoted(f.name) + " starts at bit " + std::to_string(lsb) +
                           ", past any register",
                       n->name()};
    f.lsb = static_cast<unsigned>(lsb);
    f.width = static_cast<unsigned>(std::min<std::uint64_t>(msb, 63) - lsb + 1);
    f.clipped = msb > 63;
}

// A field's elements as the register of p.size bits can hold them: one
// past the register's last bit is cut to fit and flagged, one that starts
// past it is dropped.
void AddField(Walker &w, const Node *n, const Props &p, std::vector<Field> &fields)
{
    const Dim dim = DimOf(n);
    const std::string name = NameIn(n);
    Props own = Inherit(w, n, p);
    EffectsOf(w, n, own);
    Field f{name, Text(n, "description"), 0, 0, own.access, own.write, own.read, false, {}};
    BitsOf(w, n, f);
    AddValues(w, n, f);
    for (std::size_t k = 0; k < dim.index.size(); ++k) {
        Field each = f;
        each.name = NameAt(n, name, dim, k);
        const std::uint64_t lsb = Add(f.lsb, Times(k, dim.increment));
        if (lsb >= p.size) {
            Warn(w, n->name(),
                 "field " + Quoted(each.name) + " starts at bit " + std::to_string(lsb) +
                     ", past its " + std::to_string(p.size) + "-bit register: dropped");
            continue;
        }
        each.lsb = static_cast<unsigned>(lsb);
        if (each.clipped || each.lsb + each.width > p.size) {
            each.width = p.size - each.lsb;
            each.clipped = true;
            Warn(w, n->name(),
                 "field " + Quoted(each.name) + " runs past its " + std::to_string(p.size) +
                     "-bit register: kept as its bits " + std::to_string(each.lsb) + " to " +
                     std::to_string(p.size - 1));
        }
        if (++w.fields > MAX_FIELDS)
            throw Refused{"more than " + std::to_string(MAX_FIELDS) + " fields", n->name()};
        std::uint64_t bytes = sizeof each + each.name.size() + each.description.size();
        for (const Enumerated &e : each.values)
            bytes += sizeof e + e.name.size() + e.description.size();
        Spend(w, bytes, n->name());
        fields.push_back(each);
    }
}

std::shared_ptr<const Layout> LayoutOf(Walker &w, const Node *reg, const Node *from, const Props &p)
{
    const Node *withFields = reg->first_node("fields") ? reg : from;
    const Node *withDescription = reg->first_node("description") ? reg : from;
    const auto key =
        std::make_tuple(withFields, withDescription, p.size, static_cast<int>(p.access),
                        static_cast<int>(p.write), static_cast<int>(p.read), p.resetValue);
    auto &layout = w.layouts[key];
    if (layout != nullptr)
        return layout;
    auto made = std::make_shared<Layout>();
    made->description = Text(withDescription, "description");
    Spend(w, sizeof(Layout) + made->description.size(), reg->name());
    const Node *list = withFields->first_node("fields");
    for (const Node *n = list ? list->first_node("field") : nullptr; n != nullptr;
         n = n->next_sibling("field")) {
        try {
            AddField(w, n, p, made->fields);
        } catch (const Unusable &e) {
            Warn(w, e.where, e.what + ": field dropped");
        }
    }
    layout = made;
    return layout;
}

std::uint32_t ViewSet(Walker &w, const std::string &key)
{
    return w.viewSets.emplace(key, static_cast<std::uint32_t>(w.viewSets.size())).first->second;
}

std::uint32_t ViewOption(Walker &w, const std::string &name)
{
    return w.viewOptions.emplace(name, static_cast<std::uint32_t>(w.viewOptions.size()))
        .first->second;
}

// Elements among siblings that others name as their alternate (tag is
// alternateCluster, alternateRegister or alternatePeripheral).
std::set<std::string> Alternated(const Node *parent, const char *element, const char *tag)
{
    std::set<std::string> named;
    for (const Node *c = parent->first_node(element); c != nullptr; c = c->next_sibling(element))
        if (c->first_node(tag) != nullptr)
            named.insert(Text(c, tag));
    return named;
}

// n's views, on top of those it inherits: as an alternate of another, or
// as the element others are alternates of.
std::vector<View> ViewsOf(Walker &w, const Node *n, const std::string &scope, const char *tag,
                          const std::set<std::string> &alternated, std::vector<View> views)
{
    const std::string name = Text(n, "name");
    const std::string of = n->first_node(tag) ? Text(n, tag) : alternated.count(name) ? name : "";
    if (!of.empty())
        views.push_back({ViewSet(w, scope + "\n" + tag + "\n" + of), ViewOption(w, name)});
    if (std::strcmp(tag, "alternateRegister") == 0 && n->first_node("alternateGroup"))
        views.push_back({ViewSet(w, scope + "\ngroup"), ViewOption(w, Text(n, "alternateGroup"))});
    return views;
}

// The register n derives from: a sibling by name, or PERIPHERAL.REGISTER.
const Node *BaseRegister(Walker &w, const Node *n)
{
    const std::string from = n->first_attribute("derivedFrom")->value();
    const std::size_t dot = from.rfind('.');
    const Node *scope = n->parent();
    if (dot != std::string::npos) {
        const auto p = w.peripherals.find(from.substr(0, from.find('.')));
        scope = p == w.peripherals.end() ? nullptr : p->second->first_node("registers");
    }
    const std::string name = dot == std::string::npos ? from : from.substr(dot + 1);
    for (const Node *r = scope ? scope->first_node("register") : nullptr; r != nullptr;
         r = r->next_sibling("register"))
        if (r != n && Text(r, "name") == name && r->first_attribute("derivedFrom") == nullptr)
            return r;
    throw Unusable{"register " + Quoted(Text(n, "name")) + " derives from " + Quoted(from) +
                       ", which the file does not have (or derives again)",
                   n->name()};
}

struct Context {
    std::string prefix;
    std::uint64_t base;
    Props props;
    std::vector<View> views;
    std::vector<const Node *> within; // the clusters expanded on the way here
};

// Whether n has registers or clusters of its own.
bool HasChildren(const Node *n)
{
    return n->first_node("register") != nullptr || n->first_node("cluster") != nullptr;
}

// The cluster n derives from: a sibling by name, or one by its path from
// its peripheral (PERIPHERAL.CLUSTER.CLUSTER). One that derives again, or
// that holds n, is not followed.
const Node *BaseCluster(Walker &w, const Node *n)
{
    const std::string from = n->first_attribute("derivedFrom")->value();
    std::vector<std::string> path;
    for (std::size_t at = 0; at <= from.size();) {
        const std::size_t dot = std::min(from.find('.', at), from.size());
        path.push_back(from.substr(at, dot - at));
        at = dot + 1;
    }
    const Node *scope = n->parent();
    if (path.size() > 1) {
        const auto p = w.peripherals.find(path.front());
        scope = p == w.peripherals.end() ? nullptr : p->second->first_node("registers");
        path.erase(path.begin());
    }
    const Node *found = nullptr;
    for (const std::string &name : path) {
        found = nullptr;
        for (const Node *c = scope ? scope->first_node("cluster") : nullptr; c != nullptr && !found;
             c = c->next_sibling("cluster"))
            if (c != n && Text(c, "name") == name)
                found = c;
        scope = found;
    }
    for (const Node *up = n->parent(); up != nullptr && found != nullptr; up = up->parent())
        if (up == found)
            found = nullptr;
    if (found == nullptr || found->first_attribute("derivedFrom") != nullptr)
        throw Unusable{"cluster " + Quoted(Text(n, "name")) + " derives from " + Quoted(from) +
                           ", which the file does not have (or derives again, or holds it)",
                       n->name()};
    return found;
}

void AddRegister(Walker &w, const Node *n, const Context &c, std::vector<View> views)
{
    // A derived register takes from the other what it does not say itself.
    const Node *from = n->first_attribute("derivedFrom") ? BaseRegister(w, n) : n;
    Props p = Inherit(w, n, from != n ? Inherit(w, from, c.props) : c.props);
    p.write = WriteEffect::MODIFY;
    p.read = ReadEffect::NONE;
    if (from != n)
        EffectsOf(w, from, p);
    EffectsOf(w, n, p);
    const Dim dim = DimOf(n);
    const std::string name = NameIn(n);
    const std::uint64_t offset = NumberIn(n, "addressOffset", std::nullopt);
    const std::shared_ptr<const Layout> layout = LayoutOf(w, n, from, p);
    const std::uint64_t mask = Ones(p.size);
    // One handed down (a device-wide 0xFFFFFFFF) is cut to size as meant;
    // the register's own, wider than itself, is a slip worth a word.
    if (const Node *reset = n->first_node("resetValue"))
        if ((p.resetValue & ~mask) != 0)
            Warn(w, reset->value(),
                 "<resetValue> of register " + Quoted(name) + " is wider than " +
                     std::to_string(p.size) + " bits: its low bits taken");
    for (std::size_t k = 0; k < dim.index.size(); ++k) {
        const std::string full = c.prefix + NameAt(n, name, dim, k);
        const std::uint64_t address = Add(Add(c.base, offset), Times(k, dim.increment));
        if (address > 0x100000000ull - p.size / 8) {
            Warn(w, n->name(), "register " + Quoted(full) + " lies past 4 GiB: dropped");
            continue;
        }
        Spend(w, sizeof(Register) + full.size() + views.size() * sizeof(View), n->name());
        w.device.registers.push_back({full, static_cast<std::uint32_t>(address), p.size,
                                      p.resetValue & mask, p.access, p.write, p.read, layout,
                                      views});
    }
}

void AddChildren(Walker &w, const Node *parent, const Context &c);

void AddCluster(Walker &w, const Node *n, const Context &c, std::vector<View> views)
{
    // A derived cluster takes from the other what it does not say itself,
    // its registers too when it has none of its own.
    const Node *from = n->first_attribute("derivedFrom") ? BaseCluster(w, n) : n;
    const Props p = Inherit(w, n, from != n ? Inherit(w, from, c.props) : c.props);
    const Dim dim = DimOf(n);
    const std::string name = NameIn(n);
    const std::uint64_t offset = NumberIn(n, "addressOffset", std::nullopt);
    const Node *children = HasChildren(n) ? n : from;
    if (std::find(c.within.begin(), c.within.end(), children) != c.within.end())
        throw Unusable{"cluster " + Quoted(name) + " derives from " +
                           Quoted(n->first_attribute("derivedFrom")->value()) + " in a cycle",
                       n->name()};
    std::vector<const Node *> within = c.within;
    within.push_back(children);
    for (std::size_t k = 0; k < dim.index.size(); ++k)
        AddChildren(w, children,
                    {c.prefix + NameAt(n, name, dim, k) + ".",
                     Add(Add(c.base, offset), Times(k, dim.increment)), p, views, within});
}

void AddChildren(Walker &w, const Node *parent, const Context &c)
{
    const std::set<std::string> clusters = Alternated(parent, "cluster", "alternateCluster"),
                                registers = Alternated(parent, "register", "alternateRegister");
    for (const Node *n = parent->first_node(); n != nullptr; n = n->next_sibling()) {
        try {
            if (std::strcmp(n->name(), "register") == 0)
                AddRegister(w, n, c,
                            ViewsOf(w, n, c.prefix, "alternateRegister", registers, c.views));
            else if (std::strcmp(n->name(), "cluster") == 0)
                AddCluster(w, n, c, ViewsOf(w, n, c.prefix, "alternateCluster", clusters, c.views));
        } catch (const Unusable &e) {
            Warn(w, e.where,
                 e.what + ": " + n->name() + " " + Quoted(Text(n, "name")) + " dropped");
        }
    }
}

// How many peripherals n derives through to one that derives from none;
// CYCLE or MISSING where the chain breaks. Known once for every peripheral
// on the way, so that a long chain costs its length only once.
constexpr int CYCLE = -1, MISSING = -2;

int Links(Walker &w, const Node *n)
{
    std::vector<const Node *> path;
    int found = 0;
    for (const Node *at = n;;) {
        const auto known = w.links.find(at);
        if (known != w.links.end()) {
            found = known->second < 0 ? known->second : known->second + 1;
            break;
        }
        if (std::find(path.begin(), path.end(), at) != path.end()) {
            found = CYCLE;
            break;
        }
        path.push_back(at);
        const rapidxml::xml_attribute<char> *from = at->first_attribute("derivedFrom");
        if (from == nullptr) {
            path.pop_back();
            w.links[at] = 0;
            found = 1;
            break;
        }
        const auto base = w.peripherals.find(from->value());
        if (base == w.peripherals.end()) {
            found = MISSING;
            w.links[at] = MISSING;
            path.pop_back();
            break;
        }
        at = base->second;
    }
    // Back along the path: each one link further than the next.
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
        w.links[*at] = found;
        if (found >= 0)
            ++found;
    }
    return w.links[n];
}

// A peripheral's registers, and what they inherit, from the one it derives
// from where it has none of its own (the usual second UART or timer),
// through a chain of them.
const Node *RegistersOf(Walker &w, const Node *n, const Props &device, Props &p)
{
    const rapidxml::xml_attribute<char> *from = n->first_attribute("derivedFrom");
    const int links = Links(w, n);
    if (links == MISSING)
        throw Unusable{"peripheral " + Quoted(Text(n, "name")) + " derives from " +
                           Quoted(from->value()) +
                           (w.peripherals.count(from->value()) ? ", which can't be used"
                                                               : ", which the file does not have"),
                       from->value()};
    if (links == CYCLE)
        throw Unusable{"peripheral " + Quoted(Text(n, "name")) + " derives from " +
                           Quoted(from->value()) + " in a cycle",
                       from->value()};
    if (links > MAX_DEPTH)
        throw Unusable{"peripheral " + Quoted(Text(n, "name")) + " derives through more than " +
                           std::to_string(MAX_DEPTH) + " others",
                       from->value()};
    std::vector<const Node *> chain{n};
    while (const rapidxml::xml_attribute<char> *base = chain.back()->first_attribute("derivedFrom"))
        chain.push_back(w.peripherals.find(base->value())->second);
    p = device;
    const Node *registers = nullptr;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        p = Inherit(w, *at, p);
        if (const Node *own = (*at)->first_node("registers"))
            registers = own;
    }
    return registers;
}

// How many registers the elements under parent make, arrays spelled out:
// counted before anything is built, so that no expansion can run away.
std::uint64_t Count(Walker &w, const Node *parent, int depth = 0)
{
    const auto known = w.counted.find(parent);
    if (known != w.counted.end())
        return known->second;
    if (depth >= MAX_DEPTH)
        throw Unusable{"clusters derive from each other in a cycle", parent->name()};
    std::uint64_t total = 0;
    for (const Node *n = parent->first_node(); n != nullptr; n = n->next_sibling()) {
        std::uint64_t each = 0;
        try {
            if (std::strcmp(n->name(), "register") == 0)
                each = DimCount(n);
            else if (std::strcmp(n->name(), "cluster") == 0)
                each = Times(DimCount(n), Count(w,
                                                HasChildren(n) || !n->first_attribute("derivedFrom")
                                                    ? n
                                                    : BaseCluster(w, n),
                                                depth + 1));
        } catch (const Unusable &) {
            // dropped when built
        }
        total = Add(total, each);
        if (total > MAX_REGISTERS)
            throw Refused{"arrays here make more than " + std::to_string(MAX_REGISTERS) +
                              " registers",
                          n->name()};
    }
    w.counted[parent] = total;
    return total;
}

void AddPeripherals(Walker &w, const Node *device, const Props &p)
{
    const Node *list = device->first_node("peripherals");
    if (list == nullptr) {
        Warn(w, device->name(), "<device> has no <peripherals>");
        return;
    }
    for (const Node *n = list->first_node("peripheral"); n != nullptr;
         n = n->next_sibling("peripheral"))
        w.peripherals.emplace(Text(n, "name"), n);
    // First the count of what the file makes, then the registers.
    Device scratch;
    Walker quiet{scratch};
    quiet.peripherals = w.peripherals;
    std::uint64_t total = 0;
    for (const Node *n = list->first_node("peripheral"); n != nullptr;
         n = n->next_sibling("peripheral")) {
        try {
            Props props;
            const Node *registers = RegistersOf(quiet, n, p, props);
            total = Add(total, Times(DimCount(n), registers ? Count(quiet, registers) : 0));
        } catch (const Unusable &) {
            // dropped when built
        }
        if (total > MAX_REGISTERS)
            throw Refused{"arrays and derived peripherals make more than " +
                              std::to_string(MAX_REGISTERS) + " registers",
                          n->name()};
    }
    const std::set<std::string> alternated = Alternated(list, "peripheral", "alternatePeripheral");
    for (const Node *n = list->first_node("peripheral"); n != nullptr;
         n = n->next_sibling("peripheral")) {
        try {
            Props props;
            const Node *registers = RegistersOf(w, n, p, props);
            const Dim dim = DimOf(n);
            const std::string name = NameIn(n);
            const std::uint64_t base = NumberIn(n, "baseAddress", std::nullopt);
            const std::vector<View> views =
                ViewsOf(w, n, "", "alternatePeripheral", alternated, {});
            if (registers != nullptr)
                for (std::size_t k = 0; k < dim.index.size(); ++k)
                    AddChildren(w, registers,
                                {NameAt(n, name, dim, k) + ".",
                                 Add(base, Times(k, dim.increment)),
                                 props,
                                 views,
                                 {}});
        } catch (const Unusable &e) {
            Warn(w, e.where, e.what + ": peripheral " + Quoted(Text(n, "name")) + " dropped");
        }
    }
}

void CollectEnumerations(Walker &w, const Node *n)
{
    for (const Node *c = n->first_node(); c != nullptr; c = c->next_sibling()) {
        if (std::strcmp(c->name(), "enumeratedValues") == 0) {
            const std::string name = Text(c, "name");
            if (!name.empty())
                w.enumerations.emplace(name, c);
        }
        CollectEnumerations(w, c);
    }
}

// Where the elements of text first nest deeper than MAX_DEPTH, or nullptr:
// found before RapidXML, which recurses a level at a time, sees the text.
const char *TooDeep(const std::vector<char> &text)
{
    const char *at = text.data(), *end = text.data() + text.size();
    const auto skipPast = [&](const char *close) {
        const char *found = std::search(at, end, close, close + std::strlen(close));
        at = found == end ? end : found + std::strlen(close);
    };
    int depth = 0;
    while ((at = std::find(at, end, '<')) != end) {
        const char *tag = at++;
        if (at == end)
            break;
        if (*at == '/') {
            depth = std::max(0, depth - 1);
            skipPast(">");
        } else if (*at == '?') {
            skipPast("?>");
        } else if (end - at >= 3 && std::memcmp(at, "!--", 3) == 0) {
            skipPast("-->");
        } else if (end - at >= 8 && std::memcmp(at, "![CDATA[", 8) == 0) {
            skipPast("]]>");
        } else if (*at == '!') {
            // A DOCTYPE, with its internal subset in brackets.
            int brackets = 0;
            for (; at != end && (*at != '>' || brackets > 0); ++at)
                brackets += *at == '[' ? 1 : *at == ']' ? -1 : 0;
        } else {
            char quote = 0;
            for (; at != end && (quote != 0 || *at != '>'); ++at)
                if (quote == 0 && (*at == '"' || *at == '\''))
                    quote = *at;
                else if (*at == quote)
                    quote = 0;
            if (at != end && at[-1] != '/' && ++depth > MAX_DEPTH)
                return tag;
        }
    }
    return nullptr;
}

std::size_t LineOf(const std::vector<char> &original, const char *where, const char *start)
{
    const std::size_t offset = where >= start && where < start + original.size()
                                   ? static_cast<std::size_t>(where - start)
                                   : 0;
    return 1 + static_cast<std::size_t>(std::count(
                   original.begin(), original.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

} // namespace

bool Parse(std::vector<char> &text, Device &device, std::string &error)
{
    text.push_back('\0');
    device = Device{};
    if (const char *deep = TooDeep(text)) {
        error = "line " + std::to_string(LineOf(text, deep, text.data())) +
                ": elements nest deeper than " + std::to_string(MAX_DEPTH) + " levels";
        return false;
    }
    const std::vector<char> original = text; // for line numbers: parsing writes into text
    Walker w{device};
    try {
        rapidxml::xml_document<char> doc;
        doc.parse<0>(text.data());
        const Node *root = doc.first_node("device");
        if (root == nullptr) {
            error = "not an SVD file: it has no <device>";
            return false;
        }
        device.name = Text(root, "name");
        CollectEnumerations(w, root);
        Props props;
        try {
            props = Inherit(w, root, Props{});
        } catch (const Unusable &e) {
            Warn(w, e.where, e.what + ": taken as 32 bits");
            props.resetValue = NumberIn(root, "resetValue", 0);
        }
        AddPeripherals(w, root, props);
        IndexWords(device);
        for (const auto &k : w.kept)
            device.warnings.push_back({LineOf(original, k.first, text.data()), k.second});
        return true;
    } catch (const rapidxml::parse_error &e) {
        error = "line " + std::to_string(LineOf(original, e.where<char>(), text.data())) +
                ": not well-formed XML: " + e.what();
    } catch (const Refused &e) {
        error = "line " + std::to_string(LineOf(original, e.where, text.data())) + ": " + e.what;
    } catch (const Unusable &e) {
        error = "line " + std::to_string(LineOf(original, e.where, text.data())) + ": " + e.what;
    }
    device = Device{};
    return false;
}

bool Load(const std::string &file, Device &device, std::string &error)
{
    std::vector<char> text;
    if (const int failed = tools::ReadWholeFile(file, text, MAX_FILE_BYTES)) {
        error = file + ": " + std::strerror(failed);
        return false;
    }
    if (text.size() > MAX_FILE_BYTES) {
        error = file + ": larger than " + std::to_string(MAX_FILE_BYTES >> 20) +
                " MiB, which no SVD file is";
        return false;
    }
    if (!Parse(text, device, error)) {
        error = file + ": " + error;
        return false;
    }
    return true;
}

} // namespace svd
