#include "debuginfo/layout.h"

namespace debuginfo {

namespace {

// Through typedefs, qualifiers and arrays to the aggregate inside, if any.
const Type *Aggregate(const Info &info, int type)
{
    for (int step = 0; step < MAX_NESTING; ++step) {
        const Type *t = TypeAt(info, Strip(info, type));
        if (t == nullptr || t->kind == Type::Struct || t->kind == Type::Union)
            return t;
        if (t->kind != Type::Array)
            return nullptr;
        type = t->target;
    }
    return nullptr;
}

void Add(const Info &info, int type, std::uint64_t base, int depth, std::size_t most,
         std::vector<Row> &rows, bool &truncated)
{
    const Type *t = Aggregate(info, type);
    if (t == nullptr)
        return;
    if (depth >= MAX_NESTING) {
        truncated = true;
        return;
    }
    for (const Member &m : t->members) {
        if (rows.size() >= most) {
            truncated = true;
            return;
        }
        const Type *mt = TypeAt(info, Strip(info, m.type));
        rows.push_back(
            {depth, m.name, m.type, base + m.offset, mt ? mt->size : 0, m.bitOffset, m.bitSize});
        Add(info, m.type, base + m.offset, depth + 1, most, rows, truncated);
    }
}

} // namespace

std::vector<Row> Layout(const Info &info, int type, std::size_t most, bool &truncated)
{
    std::vector<Row> rows;
    truncated = false;
    Add(info, type, 0, 0, most, rows, truncated);
    return rows;
}

std::string Enumerators(const Info &info, int type)
{
    const Type *t = TypeAt(info, Strip(info, type));
    std::string text;
    if (t == nullptr || t->kind != Type::Enum)
        return text;
    for (const Enumerator &e : t->enumerators)
        text += (text.empty() ? "" : ", ") + e.name + "=" + std::to_string(e.value);
    return text;
}

} // namespace debuginfo
