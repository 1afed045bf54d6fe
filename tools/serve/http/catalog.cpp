#include "catalog.h"

#include "debuginfo/layout.h"
#include "debuginfo/values.h"
#include "numbers.h"
#include "svd/fields.h"
#include "svd/names.h"
#include "svd/words.h"

#include <cmath>
#include <limits>

namespace live {

namespace {

// A variable is offered a scalar at a time, up to this many of one.
constexpr std::size_t MOST_SCALARS = 256;

std::vector<std::uint32_t> Covering(std::uint64_t address, std::uint64_t bytes)
{
    std::vector<std::uint32_t> words;
    for (std::uint64_t at = address & ~std::uint64_t{3}; at < address + bytes; at += 4)
        words.push_back(static_cast<std::uint32_t>(at));
    return words;
}

std::vector<std::uint8_t> BytesIn(const Item &item, const Words &words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < item.size; ++i) {
        const std::uint32_t at = static_cast<std::uint32_t>(item.place.address) + i;
        const auto w = words.find(at & ~3u);
        const std::uint32_t word = w == words.end() ? 0 : w->second;
        bytes.push_back(static_cast<std::uint8_t>(word >> (8 * (at & 3))));
    }
    return bytes;
}

bool ResolveRegister(const Catalog &c, const std::string &name, Item &item, std::string &error,
                     bool once)
{
    if (c.device == nullptr)
        return false;
    item.reg = svd::FindRegister(*c.device, name);
    if (item.reg == nullptr)
        if (const auto f = svd::FindField(*c.device, name)) {
            item.reg = f->reg;
            item.field = f->field;
        }
    if (item.reg == nullptr)
        return false;
    const auto span = svd::SpanOf(*item.reg);
    if (!span)
        error = name + " lies across two words, which the line can't read as one";
    else if (!svd::Readable(item.reg->access))
        error = name + " is write-only";
    else if (const std::string why = svd::ReadRefusal(*c.device, *item.reg, {});
             !why.empty() && !(once && svd::ReadRefusal(*c.device, *item.reg, {item.reg}).empty()))
        error = name + " is not read: " + why;
    if (!error.empty())
        return true;
    for (unsigned i = 0; i < span->words; ++i)
        item.words.push_back(span->address + 4 * i);
    return true;
}

bool ResolveVariable(const Catalog &c, const std::string &name, Item &item, std::string &error)
{
    if (c.types == nullptr)
        return false;
    const debuginfo::Lookup l = debuginfo::Find(*c.types, name);
    if (l.unknown)
        return false;
    error = l.error;
    if (error.empty() && l.follow)
        error = name + ": the live view reads variables by their own names, not through pointers";
    const debuginfo::Type *t =
        error.empty() ? debuginfo::Stripped(*c.types, l.place.type) : nullptr;
    if (t && (t->kind == debuginfo::Type::Struct || t->kind == debuginfo::Type::Union ||
              (t->kind == debuginfo::Type::Array && !debuginfo::IsText(*c.types, l.place.type))))
        error = name + " is " + debuginfo::Spell(*c.types, l.place.type) + ": watch its members";
    const std::uint64_t size = debuginfo::BytesOf(*c.types, l.place);
    if (error.empty() && (size == 0 || l.place.address + size > 0x100000000ull || size > 4096))
        error = name + " has no bytes the line can read as one value";
    if (!error.empty())
        return true;
    item.variable = true;
    item.place = l.place;
    item.size = static_cast<std::uint32_t>(size);
    item.words = Covering(l.place.address, size);
    return true;
}

} // namespace

bool Resolve(const Catalog &c, const std::string &name, Item &item, std::string &error, bool once)
{
    item = Item{};
    item.name = name;
    error.clear();
    if (const auto address = tools::ParseWord(name)) {
        item.words = {*address & ~3u};
        return true;
    }
    if (!ResolveRegister(c, name, item, error, once) && !ResolveVariable(c, name, item, error))
        error = "no register, field or variable is called " + name;
    return error.empty();
}

Json Show(const Catalog &c, const Item &item, const Words &words)
{
    Json j = {{"name", item.name}};
    std::vector<std::uint32_t> read;
    for (std::uint32_t w : item.words) {
        const auto found = words.find(w);
        if (found == words.end())
            return j.update({{"error", "not read"}}), j;
        read.push_back(found->second);
    }
    if (item.variable) {
        const debuginfo::Value v = debuginfo::Decode(*c.types, item.place, BytesIn(item, words));
        j["address"] = item.place.address;
        j["type"] = debuginfo::Spell(*c.types, item.place.type);
        j["kind"] = debuginfo::KindName(v.kind);
        j["text"] = debuginfo::Show(v);
        switch (v.kind) {
        case debuginfo::Value::Signed:
            j["value"] = static_cast<std::int64_t>(v.bits);
            break;
        case debuginfo::Value::Float:
            j["value"] = std::isfinite(v.number) ? Json(v.number) : Json(nullptr);
            break;
        case debuginfo::Value::Bool:
            j["value"] = v.bits != 0;
            break;
        case debuginfo::Value::Text:
        case debuginfo::Value::Raw:
            j["value"] = v.text;
            break;
        case debuginfo::Value::Enum:
            j["value"] = static_cast<std::int64_t>(v.bits);
            j["enum"] = v.text.empty() ? Json(nullptr) : Json(v.text);
            break;
        default:
            j["value"] = v.bits;
        }
        return j;
    }
    if (item.reg == nullptr) {
        j["address"] = item.words[0];
        j["value"] = read[0];
        j["text"] = tools::Hex(read[0]);
        return j;
    }
    const std::uint64_t value = svd::ValueIn(*item.reg, read);
    j["address"] = item.reg->address;
    Json fields = Json::array();
    for (const svd::Field &f : item.reg->layout->fields) {
        if (item.field != nullptr && item.field != &f)
            continue;
        const std::uint64_t v = svd::FieldValue(value, f);
        const svd::Enumerated *e = svd::NameFor(f, v);
        fields.push_back({{"name", f.name},
                          {"msb", f.lsb + f.width - 1},
                          {"lsb", f.lsb},
                          {"value", v},
                          {"enum", e ? Json(e->name) : Json(nullptr)}});
    }
    const std::uint64_t shown = item.field ? svd::FieldValue(value, *item.field) : value;
    j["value"] = shown;
    j["text"] = tools::Hex(shown, item.field ? 1 : static_cast<int>((item.reg->size + 3) / 4));
    j["fields"] = fields;
    return j;
}

double Number(const Catalog &c, const Item &item, const Words &words)
{
    const Json j = Show(c, item, words);
    const auto v = j.find("value");
    if (v == j.end() || !(v->is_number() || v->is_boolean()))
        return std::numeric_limits<double>::quiet_NaN();
    return v->is_boolean() ? (v->get<bool>() ? 1.0 : 0.0) : v->get<double>();
}

} // namespace live
