// RapidXML parses the file in place; the walk below flattens what it finds,
// carrying down what registers inherit (size, access, reset value) and
// expanding arrays and derived peripherals as it goes.
#include "reader.h"

#include "files.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace svd {

namespace {

using Node = rapidxml::xml_node<char>;

// What is wrong with the file, and where in its text; thrown from deep in
// the walk and caught at the top.
struct Malformed {
    std::string what;
    const char *where;
};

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

// SVD's numbers: decimal, 0x hex, #binary, with an optional k, M or G.
std::optional<std::uint64_t> Number(const std::string &text)
{
    std::size_t at = 0, end = text.size();
    unsigned base = 10;
    if (text.size() > 1 && text[0] == '#') {
        base = 2;
        at = 1;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    std::uint64_t scale = 1;
    if (base != 16 && end > at && std::strchr("kKmMgG", text[end - 1]) != nullptr) {
        const char s = static_cast<char>(text[end - 1] | 0x20);
        scale = s == 'k' ? 1ull << 10 : s == 'm' ? 1ull << 20 : 1ull << 30;
        --end;
    }
    if (at == end)
        return std::nullopt;
    std::uint64_t value = 0;
    for (; at < end; ++at) {
        const char c = static_cast<char>(text[at] | 0x20);
        unsigned digit = 99;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        if (digit >= base || value > (~0ull - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    if (value > ~0ull / scale)
        return std::nullopt;
    return value * scale;
}

// The number in child, fallback when there is none.
std::uint64_t NumberIn(const Node *n, const char *child, std::optional<std::uint64_t> fallback)
{
    const Node *c = n->first_node(child);
    if (c == nullptr) {
        if (!fallback)
            throw Malformed{"<" + std::string(n->name()) + "> has no <" + child + ">", n->name()};
        return *fallback;
    }
    const auto v = Number(Trimmed(c->value(), c->value_size()));
    if (!v)
        throw Malformed{"<" + std::string(child) + "> is not a number: '" +
                            Trimmed(c->value(), c->value_size()) + "'",
                        c->value()};
    return *v;
}

std::string NameIn(const Node *n)
{
    const std::string name = Text(n, "name");
    if (name.empty())
        throw Malformed{"<" + std::string(n->name()) + "> has no <name>", n->name()};
    return name;
}

std::optional<Access> AccessNamed(const std::string &text)
{
    static const std::pair<const char *, Access> NAMES[] = {
        {"read-write", Access::READ_WRITE},  {"read-only", Access::READ_ONLY},
        {"write-only", Access::WRITE_ONLY},  {"writeOnce", Access::WRITE_ONCE},
        {"read-writeOnce", Access::READ_WRITE_ONCE}};
    for (const auto &n : NAMES)
        if (text == n.first)
            return n.second;
    return std::nullopt;
}

// What registers inherit from the levels above them.
struct Props {
    unsigned size = 32;
    Access access = Access::READ_WRITE;
    std::uint32_t resetValue = 0;
};

Props Inherit(const Node *n, Props p)
{
    p.size = static_cast<unsigned>(NumberIn(n, "size", p.size));
    if (p.size == 0 || p.size > 32)
        throw Malformed{"<size> of " + std::to_string(p.size) + " bits: words here are 32",
                        n->name()};
    p.resetValue = static_cast<std::uint32_t>(NumberIn(n, "resetValue", p.resetValue));
    if (const Node *a = n->first_node("access")) {
        const std::string text = Trimmed(a->value(), a->value_size());
        const auto access = AccessNamed(text);
        if (!access)
            throw Malformed{"<access> is not one SVD has: '" + text + "'", a->value()};
        p.access = *access;
    }
    return p;
}

// An array's size, step and index names; one element, unnamed, for a
// single register.
struct Dim {
    std::uint64_t increment = 0;
    std::vector<std::string> index{""};
};

// dimIndex: a list (A,B,C), or a range of numbers (0-7) or letters (A-D).
std::vector<std::string> IndexNames(const std::string &text, std::uint64_t count, const char *where)
{
    std::vector<std::string> names;
    const std::size_t dash = text.find('-');
    if (text.find(',') == std::string::npos && dash != std::string::npos) {
        const std::string from = text.substr(0, dash), to = text.substr(dash + 1);
        const auto a = Number(from), b = Number(to);
        if (a && b && *a <= *b)
            for (std::uint64_t i = *a; i <= *b; ++i)
                names.push_back(std::to_string(i));
        else if (from.size() == 1 && to.size() == 1 && from[0] <= to[0])
            for (char c = from[0]; c <= to[0]; ++c)
                names.push_back(std::string(1, c));
    } else {
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            names.push_back(Trimmed(text.data() + at, comma - at));
            at = comma + 1;
        }
    }
    if (names.size() != count)
        throw Malformed{"<dimIndex> '" + text + "' names " + std::to_string(names.size()) +
                            " elements, not <dim>'s " + std::to_string(count),
                        where};
    return names;
}

Dim DimOf(const Node *n)
{
    Dim d;
    if (n->first_node("dim") == nullptr)
        return d;
    const std::uint64_t count = NumberIn(n, "dim", std::nullopt);
    if (count == 0 || count > 65536)
        throw Malformed{"<dim> of " + std::to_string(count), n->name()};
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
            throw Malformed{"'" + name + "' is an array without %s in its name", n->name()};
        return name;
    }
    return name.substr(0, at) + d.index[k] + name.substr(at + 2);
}

std::uint32_t Address(std::uint64_t address, const Node *n)
{
    if (address > 0xFFFFFFFFull)
        throw Malformed{"an address past 0xFFFFFFFF", n->name()};
    return static_cast<std::uint32_t>(address);
}


// The walk of the file: enumerations by name (for derivedFrom), then
// every peripheral.
struct Walker {
    Device &device;
    std::map<std::string, const Node *> enumerations;
    std::map<std::string, const Node *> peripherals;
};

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

const Node *Enumeration(const Walker &w, const Node *n)
{
    const rapidxml::xml_attribute<char> *from = n->first_attribute("derivedFrom");
    if (from == nullptr)
        return n;
    std::string name = from->value();
    name = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
    const auto found = w.enumerations.find(name);
    if (found == w.enumerations.end())
        throw Malformed{"<enumeratedValues> derives from '" + std::string(from->value()) +
                            "', which the file does not have",
                        from->value()};
    return found->second;
}

void AddValues(const Walker &w, const Node *field, Field &f)
{
    for (const Node *e = field->first_node("enumeratedValues"); e != nullptr;
         e = e->next_sibling("enumeratedValues"))
        for (const Node *v = Enumeration(w, e)->first_node("enumeratedValue"); v != nullptr;
             v = v->next_sibling("enumeratedValue")) {
            const std::string value = Text(v, "value");
            // A default, or a pattern with don't-care bits (#1x0), names no one value.
            if (value.empty() || value.find_first_of("xX", value[0] == '#' ? 1 : 2) !=
                                     std::string::npos)
                continue;
            const auto number = Number(value);
            if (!number)
                throw Malformed{"<value> is not a number: '" + value + "'", v->name()};
            f.values.push_back({NameIn(v), Text(v, "description"), *number});
        }
}

// The field's bits, in any of SVD's three ways.
void BitsOf(const Node *n, Field &f)
{
    if (n->first_node("bitOffset") != nullptr) {
        f.lsb = static_cast<unsigned>(NumberIn(n, "bitOffset", std::nullopt));
        f.width = static_cast<unsigned>(NumberIn(n, "bitWidth", 1));
    } else if (n->first_node("lsb") != nullptr) {
        f.lsb = static_cast<unsigned>(NumberIn(n, "lsb", std::nullopt));
        const auto msb = NumberIn(n, "msb", std::nullopt);
        if (msb < f.lsb)
            throw Malformed{"field " + f.name + " has its msb below its lsb", n->name()};
        f.width = static_cast<unsigned>(msb - f.lsb + 1);
    } else if (const Node *r = n->first_node("bitRange")) {
        const std::string text = Trimmed(r->value(), r->value_size());
        unsigned msb = 0, lsb = 0;
        char close = 0;
        int used = 0;
        if (std::sscanf(text.c_str(), "[%u:%u%c%n", &msb, &lsb, &close, &used) != 3 ||
            close != ']' || used != static_cast<int>(text.size()) || msb < lsb || msb > 63)
            throw Malformed{"<bitRange> is not [msb:lsb]: '" + text + "'", r->value()};
        f.lsb = lsb;
        f.width = msb - lsb + 1;
    } else {
        throw Malformed{"field " + f.name + " has no bit range", n->name()};
    }
    if (f.lsb > 63 || f.width == 0 || f.width > 32)
        throw Malformed{"field " + f.name + " has bits no register has", n->name()};
}

std::vector<Field> FieldsOf(const Walker &w, const Node *reg, const Props &p)
{
    std::vector<Field> fields;
    const Node *list = reg->first_node("fields");
    for (const Node *n = list ? list->first_node("field") : nullptr; n != nullptr;
         n = n->next_sibling("field")) {
        const Dim dim = DimOf(n);
        const std::string name = NameIn(n);
        Field f{name, Text(n, "description"), 0, 0, Inherit(n, p).access, {}};
        BitsOf(n, f);
        AddValues(w, n, f);
        for (std::size_t k = 0; k < dim.index.size(); ++k) {
            Field each = f;
            each.name = NameAt(n, name, dim, k);
            each.lsb = f.lsb + static_cast<unsigned>(k * dim.increment);
            if (each.lsb + each.width > p.size)
                throw Malformed{"field " + each.name + " runs past its " + std::to_string(p.size) +
                                    "-bit register",
                                n->name()};
            fields.push_back(each);
        }
    }
    return fields;
}

// The register n derives from: a sibling by name, or PERIPHERAL.REGISTER.
const Node *BaseRegister(const Walker &w, const Node *n)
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
        if (r != n && Text(r, "name") == name)
            return r;
    throw Malformed{"register " + Text(n, "name") + " derives from '" + from +
                        "', which the file does not have",
                    n->name()};
}

void AddRegister(Walker &w, const Node *n, const std::string &prefix, std::uint64_t base,
                 const Props &inherited)
{
    // A derived register takes from the other what it does not say itself.
    const Node *from = n->first_attribute("derivedFrom") ? BaseRegister(w, n) : n;
    const Props p = Inherit(n, from != n ? Inherit(from, inherited) : inherited);
    const Dim dim = DimOf(n);
    const std::string name = NameIn(n);
    const std::uint64_t offset = NumberIn(n, "addressOffset", std::nullopt);
    const std::vector<Field> fields = FieldsOf(w, n->first_node("fields") ? n : from, p);
    const std::string description = Text(n->first_node("description") ? n : from, "description");
    for (std::size_t k = 0; k < dim.index.size(); ++k)
        w.device.registers.push_back({prefix + NameAt(n, name, dim, k), description,
                                      Address(base + offset + k * dim.increment, n), p.size,
                                      p.resetValue, p.access, fields});
}

void AddChildren(Walker &w, const Node *parent, const std::string &prefix, std::uint64_t base,
                 const Props &p);

void AddCluster(Walker &w, const Node *n, const std::string &prefix, std::uint64_t base,
                const Props &inherited)
{
    const Props p = Inherit(n, inherited);
    const Dim dim = DimOf(n);
    const std::string name = NameIn(n);
    const std::uint64_t offset = NumberIn(n, "addressOffset", std::nullopt);
    for (std::size_t k = 0; k < dim.index.size(); ++k)
        AddChildren(w, n, prefix + NameAt(n, name, dim, k) + ".",
                    base + offset + k * dim.increment, p);
}

void AddChildren(Walker &w, const Node *parent, const std::string &prefix, std::uint64_t base,
                 const Props &p)
{
    for (const Node *c = parent->first_node(); c != nullptr; c = c->next_sibling()) {
        if (std::strcmp(c->name(), "register") == 0)
            AddRegister(w, c, prefix, base, p);
        else if (std::strcmp(c->name(), "cluster") == 0)
            AddCluster(w, c, prefix, base, p);
    }
}

// A peripheral's registers, and what they inherit, from the one it derives
// from where it has none of its own (the usual second UART or timer).
const Node *RegistersOf(const Walker &w, const Node *n, const Props &device, Props &p, int depth = 0)
{
    const rapidxml::xml_attribute<char> *from = n->first_attribute("derivedFrom");
    const Node *own = n->first_node("registers");
    if (from == nullptr || depth > 16) {
        p = Inherit(n, device);
        return own;
    }
    const auto base = w.peripherals.find(from->value());
    if (base == w.peripherals.end())
        throw Malformed{"peripheral " + Text(n, "name") + " derives from '" + from->value() +
                            "', which the file does not have",
                        from->value()};
    Props inherited;
    const Node *theirs = RegistersOf(w, base->second, device, inherited, depth + 1);
    p = Inherit(n, inherited);
    return own != nullptr ? own : theirs;
}

void AddPeripherals(Walker &w, const Node *device, const Props &p)
{
    const Node *list = device->first_node("peripherals");
    if (list == nullptr)
        throw Malformed{"<device> has no <peripherals>", device->name()};
    for (const Node *n = list->first_node("peripheral"); n != nullptr;
         n = n->next_sibling("peripheral"))
        w.peripherals.emplace(NameIn(n), n);
    for (const Node *n = list->first_node("peripheral"); n != nullptr;
         n = n->next_sibling("peripheral")) {
        Props props;
        const Node *registers = RegistersOf(w, n, p, props);
        const Dim dim = DimOf(n);
        const std::string name = NameIn(n);
        const std::uint64_t base = NumberIn(n, "baseAddress", std::nullopt);
        if (registers != nullptr)
            for (std::size_t k = 0; k < dim.index.size(); ++k)
                AddChildren(w, registers, NameAt(n, name, dim, k) + ".", base + k * dim.increment,
                            props);
    }
}

std::size_t LineOf(const std::vector<char> &original, const char *where, const char *start)
{
    const std::size_t offset =
        where >= start && where < start + original.size() ? static_cast<std::size_t>(where - start) : 0;
    return 1 + static_cast<std::size_t>(std::count(original.begin(), original.begin() + offset, '\n'));
}

} // namespace

bool Parse(std::vector<char> &text, Device &device, std::string &error)
{
    text.push_back('\0');
    const std::vector<char> original = text; // for line numbers: parsing writes into text
    device = Device{};
    try {
        rapidxml::xml_document<char> doc;
        doc.parse<0>(text.data());
        const Node *root = doc.first_node("device");
        if (root == nullptr) {
            error = "not an SVD file: it has no <device>";
            return false;
        }
        Walker w{device, {}, {}};
        device.name = Text(root, "name");
        CollectEnumerations(w, root);
        AddPeripherals(w, root, Inherit(root, Props{}));
        return true;
    } catch (const rapidxml::parse_error &e) {
        error = "line " + std::to_string(LineOf(original, e.where<char>(), text.data())) +
                ": not well-formed XML: " + e.what();
    } catch (const Malformed &e) {
        error = "line " + std::to_string(LineOf(original, e.where, text.data())) + ": " + e.what;
    }
    device = Device{};
    return false;
}

bool Load(const std::string &file, Device &device, std::string &error)
{
    std::vector<char> text;
    if (const int failed = tools::ReadWholeFile(file, text)) {
        error = file + ": " + std::strerror(failed);
        return false;
    }
    if (!Parse(text, device, error)) {
        error = file + ": " + error;
        return false;
    }
    return true;
}

} // namespace svd
