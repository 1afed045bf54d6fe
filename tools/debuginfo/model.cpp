#include "debuginfo/model.h"

namespace debuginfo {

const Type *TypeAt(const Info &info, int type)
{
    return type < 0 || static_cast<std::size_t>(type) >= info.types.size()
               ? nullptr
               : &info.types[static_cast<std::size_t>(type)];
}

int Strip(const Info &info, int type)
{
    // A chain past this length loops.
    for (int step = 0; step < 256; ++step) {
        const Type *t = TypeAt(info, type);
        if (t == nullptr)
            return -1;
        if (t->kind != Type::Typedef && t->kind != Type::Const && t->kind != Type::Volatile)
            return type;
        type = t->target;
    }
    return -1;
}

const Type *Stripped(const Info &info, int type)
{
    return TypeAt(info, Strip(info, type));
}

bool IsText(const Info &info, int type)
{
    const Type *t = TypeAt(info, Strip(info, type));
    if (t == nullptr || t->kind != Type::Array)
        return false;
    // Through qualifiers only: uint8_t and int8_t arrays hold numbers.
    const Type *e = TypeAt(info, t->target);
    for (int step = 0; e && (e->kind == Type::Const || e->kind == Type::Volatile) && step < 8;
         ++step)
        e = TypeAt(info, e->target);
    return e && e->kind == Type::Base && e->size == 1 &&
           (e->encoding == Encoding::SignedChar || e->encoding == Encoding::UnsignedChar);
}

namespace {

std::string Spelled(const Info &info, int type, const std::string &d, int depth)
{
    const auto with = [&](const std::string &base) {
        return d.empty() ? base : d[0] == '[' ? base + d : base + " " + d;
    };
    const Type *t = depth > MAX_NESTING ? nullptr : TypeAt(info, type);
    if (t == nullptr)
        return with("void");
    const std::string name = t->name.empty() ? "<anonymous>" : t->name;
    switch (t->kind) {
    case Type::Base:
        return with(t->name);
    case Type::Struct:
        return with("struct " + name);
    case Type::Union:
        return with("union " + name);
    case Type::Enum:
        return with("enum " + name);
    case Type::Typedef:
        return t->name.empty() ? Spelled(info, t->target, d, depth + 1) : with(t->name);
    case Type::Void:
        return with(t->name.empty() ? "void" : t->name);
    case Type::Pointer: {
        const Type *to = TypeAt(info, Strip(info, t->target));
        const bool wrap = to && (to->kind == Type::Array || to->kind == Type::Function);
        return Spelled(info, t->target, wrap ? "(*" + d + ")" : "*" + d, depth + 1);
    }
    case Type::Array:
        return Spelled(info, t->target, d + "[" + (t->count ? std::to_string(t->count) : "") + "]",
                       depth + 1);
    case Type::Const:
    case Type::Volatile: {
        const char *q = t->kind == Type::Const ? "const" : "volatile";
        const Type *to = TypeAt(info, Strip(info, t->target));
        if (to && to->kind == Type::Pointer)
            return Spelled(info, t->target, std::string(q) + (d.empty() ? "" : " " + d), depth + 1);
        return std::string(q) + " " + Spelled(info, t->target, d, depth + 1);
    }
    case Type::Function:
        return Spelled(info, t->target, d + "()", depth + 1);
    }
    return with("void");
}

} // namespace

std::string Spell(const Info &info, int type, const std::string &d)
{
    return Spelled(info, type, d, 0);
}

} // namespace debuginfo
