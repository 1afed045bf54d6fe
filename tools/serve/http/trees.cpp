// The registers and variables the page browses, as JSON trees.
#include "catalog.h"

#include "debuginfo/values.h"
#include "svd/fields.h"
#include "svd/words.h"

namespace live {

namespace {

constexpr std::size_t MOST_SCALARS = 256; // of one variable; the rest by name

Json Fields(const svd::Register &r)
{
    Json fields = Json::array();
    for (const svd::Field &f : r.layout->fields) {
        Json values = Json::array();
        for (const svd::Enumerated &e : f.values)
            values.push_back({{"name", e.name}, {"value", e.value}});
        // The top bit is included: lsb 4 and width 3 give msb 6. A field counts as writable only
        // if its register is too.
        fields.push_back({{"name", f.name},
                          {"msb", f.lsb + f.width - 1},
                          {"lsb", f.lsb},
                          {"access", svd::NameOf(f.access)},
                          {"writable", svd::Writable(r.access) && svd::Writable(f.access)},
                          {"values", values}});
    }
    return fields;
}

// A scalar's range for a slider: integers of up to 16 bits.
void Range(const debuginfo::Info &info, const debuginfo::Place &p, const debuginfo::Value &zero,
           Json &j)
{
    // A bit-field counts its own bits, anything else its bytes. A signed 8-bit value gets -128 to
    // 127, an unsigned 3-bit field 0 to 7; kinds other than these two get no min or max, so the
    // page must cope without them.
    const std::uint64_t bits = p.bitSize ? p.bitSize : 8 * debuginfo::BytesOf(info, p);
    if (bits > 16)
        return;
    if (zero.kind == debuginfo::Value::Signed) {
        j["min"] = -(std::int64_t{1} << (bits - 1));
        j["max"] = (std::int64_t{1} << (bits - 1)) - 1;
    } else if (zero.kind == debuginfo::Value::Unsigned) {
        j["min"] = 0;
        j["max"] = (std::int64_t{1} << bits) - 1;
    }
}

Json Scalar(const debuginfo::Info &info, const debuginfo::Place &p)
{
    const std::uint64_t size = debuginfo::BytesOf(info, p);
    // Zero bytes of the right size are decoded just to learn the kind, so building the tree needs
    // no read from the board.
    const debuginfo::Value zero =
        debuginfo::Decode(info, p, std::vector<std::uint8_t>(static_cast<std::size_t>(size)));
    Json j = {{"name", p.label},
              {"address", p.address},
              {"type", debuginfo::Spell(info, p.type)},
              {"kind", debuginfo::KindName(zero.kind)}};
    if (zero.kind == debuginfo::Value::Enum) {
        Json names = Json::array();
        for (const debuginfo::Enumerator &e : debuginfo::Stripped(info, p.type)->enumerators)
            names.push_back({{"name", e.name}, {"value", e.value}});
        j["values"] = names;
    }
    Range(info, p, zero, j);
    return j;
}

} // namespace

Json Registers(const Catalog &c)
{
    Json peripherals = Json::array();
    if (c.device == nullptr)
        return peripherals;
    std::string current;
    for (const svd::Register &r : c.device->registers) {
        // The part before the first dot is the peripheral; a name without a dot is used whole.
        const std::string peripheral = r.name.substr(0, r.name.find('.'));
        // Only neighbours are grouped: registers of one peripheral that are apart in the list make
        // two entries of the same name. The test for empty covers the first register, whatever its
        // name, since current starts out empty.
        if (peripherals.empty() || peripheral != current)
            peripherals.push_back({{"name", peripheral}, {"registers", Json::array()}});
        current = peripheral;
        // An empty why means the register can be read. The first reason found stands: write-only,
        // then the refusal from ReadRefusal, then the span.
        std::string why =
            svd::Readable(r.access) ? svd::ReadRefusal(*c.device, r, {}) : "write-only";
        if (why.empty() && !svd::SpanOf(r))
            why = "it lies across two words";
        peripherals.back()["registers"].push_back({{"name", r.name},
                                                   {"address", r.address},
                                                   {"size", r.size},
                                                   {"access", svd::NameOf(r.access)},
                                                   {"unread", why},
                                                   {"fields", Fields(r)}});
    }
    return peripherals;
}

Json Variables(const Catalog &c)
{
    Json variables = Json::array();
    if (c.types == nullptr)
        return variables;
    for (const debuginfo::Variable &v : c.types->variables) {
        // The name is spelled by scope: a global stands alone, a static of a file is file:name,
        // one inside a function is function::name. The lookup below takes the same spelling, so
        // each entry listed is one that Find resolves.
        const std::string name = v.global             ? v.name
                                 : v.function.empty() ? v.file + ":" + v.name
                                                      : v.function + "::" + v.name;
        const debuginfo::Lookup l = debuginfo::Find(*c.types, name);
        if (!l.error.empty())
            continue; // another of the same name wins it
        std::vector<debuginfo::Place> leaves;
        std::string error;
        Json scalars = Json::array();
        // When Leaves returns false the variable is still listed, with no scalars. Its error text
        // goes out as "more" either way.
        if (debuginfo::Leaves(*c.types, l.place, MOST_SCALARS, leaves, error))
            for (const debuginfo::Place &p : leaves)
                scalars.push_back(Scalar(*c.types, p));
        variables.push_back({{"name", name},
                             {"address", v.address},
                             {"type", debuginfo::Spell(*c.types, v.type)},
                             {"scalars", scalars},
                             {"more", error}});
    }
    return variables;
}

} // namespace live
