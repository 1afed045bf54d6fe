#include "debuginfo/paths.h"

#include <algorithm>
#include <cctype>

namespace debuginfo {

namespace {

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The variable the path's first name (with FILE: or FUNCTION:: before it)
// stands for; at is moved past it.
const Variable *Root(const Info &info, const std::string &path, std::size_t &at, Lookup &found)
{
    // The scope is what comes before the last colon ahead of any member
    // or index: file names have dots in them.
    const std::size_t steps = path.find('[');
    const std::size_t colon = path.rfind(':', steps == std::string::npos ? steps : steps - 1);
    std::string scope;
    std::size_t start = 0;
    if (colon != std::string::npos) {
        scope = path.substr(0, colon > 0 && path[colon - 1] == ':' ? colon - 1 : colon);
        start = colon + 1;
    }
    at = start;
    while (at < path.size() && IsNameChar(path[at]))
        ++at;
    const std::string name = path.substr(start, at - start);
    if (name.empty()) {
        found.error = "'" + path + "' does not start with a variable's name";
        return nullptr;
    }
    std::vector<const Variable *> all, global;
    for (const Variable &v : info.variables)
        if (v.name == name && (scope.empty() || v.file == scope || v.function == scope))
            (v.global && scope.empty() ? global : all).push_back(&v);
    if (global.size() == 1)
        return global[0];
    all.insert(all.end(), global.begin(), global.end());
    if (all.size() == 1)
        return all[0];
    if (all.size() > 1) {
        found.error = name + " is ambiguous: it is";
        for (std::size_t i = 0; i < all.size() && i < 8; ++i)
            found.error +=
                (i ? ", " : " ") + (all[i]->function.empty() ? all[i]->file + ":" + name
                                                             : all[i]->function + "::" + name);
        return nullptr;
    }
    for (const Local &l : info.locals)
        if (l.name == name && (scope.empty() || l.function == scope)) {
            found.error = name + " is a local of " + l.function +
                          "(): it lives in a register or on the stack, and only while the "
                          "function runs; only globals and statics have an address to read";
            return nullptr;
        }
    found.unknown = true;
    found.error =
        "the debug information has no variable " + (scope.empty() ? "" : scope + ":") + name;
    return nullptr;
}

// The member called name in aggregate t, looking inside anonymous ones;
// its offset from t's start added to offset.
const Member *MemberOf(const Info &info, const Type &t, const std::string &name,
                       std::uint64_t &offset, int depth)
{
    if (depth > MAX_NESTING)
        return nullptr;
    for (const Member &m : t.members) {
        if (m.name == name) {
            offset += m.offset;
            return &m;
        }
        const Type *inner = TypeAt(info, Strip(info, m.type));
        if (m.name.empty() && inner &&
            (inner->kind == Type::Struct || inner->kind == Type::Union)) {
            std::uint64_t within = m.offset;
            if (const Member *found = MemberOf(info, *inner, name, within, depth + 1)) {
                offset += within;
                return found;
            }
        }
    }
    return nullptr;
}

std::string MemberNames(const Type &t)
{
    std::string names;
    for (std::size_t i = 0; i < t.members.size() && i < 12; ++i)
        names += (i ? ", " : "") + (t.members[i].name.empty() ? "(anonymous)" : t.members[i].name);
    return names + (t.members.size() > 12 ? ", ..." : "");
}

bool StepMember(const Info &info, Place &p, const std::string &name, const std::string &so_far,
                std::string &error)
{
    const Type *t = TypeAt(info, Strip(info, p.type));
    if (t == nullptr || (t->kind != Type::Struct && t->kind != Type::Union)) {
        error =
            so_far + " is " +
            (t && t->kind == Type::Pointer ? "a pointer: *" + so_far + " reads what it points to"
                                           : "not a struct or union");
        return false;
    }
    std::uint64_t offset = 0;
    const debuginfo::Member *m = MemberOf(info, *t, name, offset, 0);
    if (m == nullptr) {
        error = so_far + " has no member '" + name + "'; its members: " + MemberNames(*t);
        return false;
    }
    p.address += offset;
    p.type = m->type;
    p.bitOffset = m->bitOffset;
    p.bitSize = m->bitSize;
    return true;
}

bool Element(const Info &info, Place &p, const std::string &text, bool first,
             const std::string &so_far, std::string &error)
{
    std::uint64_t index = 0;
    std::size_t used = 0;
    try {
        index = std::stoull(text, &used, 0);
    } catch (...) {
        used = 0;
    }
    if (text.empty() || used != text.size() || text[0] == '-') {
        error = "'" + text + "' in " + so_far + "[...] is not an index";
        return false;
    }
    const Type *t = TypeAt(info, Strip(info, p.type));
    const bool array = t && t->kind == Type::Array;
    if (!array && !first) {
        error = so_far + " is not an array";
        return false;
    }
    if (array && t->count != 0 && index >= t->count) {
        error =
            so_far + " has " + std::to_string(t->count) + " elements: [" + text + "] is past them";
        return false;
    }
    const int element = array ? t->target : p.type;
    const Type *e = TypeAt(info, Strip(info, element));
    const std::uint64_t size = e ? e->size : 0;
    if (size != 0 && index > (1ull << 32) / size) {
        error = so_far + "[" + text + "] lies past 4 GiB";
        return false;
    }
    p.address += index * size;
    p.type = element;
    return true;
}

} // namespace

std::uint64_t BytesOf(const Info &info, const Place &place)
{
    if (place.bitSize != 0)
        return (std::uint64_t{place.bitOffset} + place.bitSize + 7) / 8;
    const Type *t = TypeAt(info, Strip(info, place.type));
    return t ? t->size : 0;
}

Lookup Find(const Info &info, const std::string &typed)
{
    Lookup found;
    std::string path = typed;
    path.erase(std::remove_if(path.begin(), path.end(),
                              [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
               path.end());
    found.follow = !path.empty() && path[0] == '*';
    if (found.follow)
        path.erase(0, 1);
    std::size_t at = 0;
    const Variable *v = Root(info, path, at, found);
    if (v == nullptr)
        return found;
    Place p{typed, v->address, v->type, 0, 0, v};
    bool first = true;
    while (at < path.size() && found.error.empty()) {
        const std::string so_far = path.substr(0, at);
        if (p.bitSize != 0) {
            found.error = so_far + " is a bitfield: it has no parts";
        } else if (path[at] == '.') {
            std::size_t end = ++at;
            while (end < path.size() && IsNameChar(path[end]))
                ++end;
            StepMember(info, p, path.substr(at, end - at), so_far, found.error);
            at = end;
        } else if (path[at] == '[') {
            const std::size_t close = path.find(']', at);
            if (close == std::string::npos) {
                found.error = "'" + typed + "' has a [ without its ]";
                break;
            }
            Element(info, p, path.substr(at + 1, close - at - 1), first, so_far, found.error);
            at = close + 1;
        } else {
            found.error = "'" + typed + "': after " + so_far + ", a .member or an [index]" +
                          (path.compare(at, 2, "->") == 0
                               ? " (-> is not taken: *" + so_far + " reads what it points to)"
                               : "");
        }
        first = false;
    }
    if (found.error.empty() && found.follow && TypeAt(info, Strip(info, p.type)) &&
        TypeAt(info, Strip(info, p.type))->kind != Type::Pointer)
        found.error = path + " is not a pointer: * follows a pointer";
    if (found.error.empty())
        found.place = p;
    return found;
}

bool Pointee(const Info &info, const Place &pointer, std::uint64_t value, Place &to,
             std::string &error)
{
    const Type *t = TypeAt(info, Strip(info, pointer.type));
    const Type *target = t ? TypeAt(info, Strip(info, t->target)) : nullptr;
    if (target == nullptr || target->kind == Type::Void || target->kind == Type::Function) {
        error = pointer.label + " points to " + (target ? "a function" : "void") +
                ": there is no type to read through it";
        return false;
    }
    to = Place{pointer.label, value, t->target, 0, 0, pointer.variable};
    return true;
}

namespace {

bool Expand(const Info &info, const Place &p, std::size_t most, std::vector<Place> &out, int depth,
            std::string &error)
{
    const Type *t = TypeAt(info, Strip(info, p.type));
    const bool aggregate = t && (t->kind == Type::Struct || t->kind == Type::Union);
    if (!aggregate && !(t && t->kind == Type::Array && !IsText(info, p.type))) {
        if (out.size() >= most) {
            error = p.label + " has more than " + std::to_string(most) +
                    " values: name a member or an element";
            return false;
        }
        out.push_back(p);
        return true;
    }
    if (depth > MAX_NESTING) {
        error = p.label + " nests deeper than " + std::to_string(MAX_NESTING) + " levels";
        return false;
    }
    if (!aggregate) {
        const Type *e = TypeAt(info, Strip(info, t->target));
        for (std::uint64_t i = 0; i < t->count; ++i) {
            Place element{p.label + "[" + std::to_string(i) + "]",
                          p.address + i * (e ? e->size : 0),
                          t->target,
                          0,
                          0,
                          p.variable};
            if (!Expand(info, element, most, out, depth + 1, error))
                return false;
        }
        return true;
    }
    for (const debuginfo::Member &m : t->members) {
        Place member{m.name.empty() ? p.label : p.label + "." + m.name,
                     p.address + m.offset,
                     m.type,
                     m.bitOffset,
                     m.bitSize,
                     p.variable};
        if (!Expand(info, member, most, out, depth + 1, error))
            return false;
    }
    return true;
}

} // namespace

bool Leaves(const Info &info, const Place &place, std::size_t most, std::vector<Place> &leaves,
            std::string &error)
{
    leaves.clear();
    return Expand(info, place, most, leaves, 0, error);
}

} // namespace debuginfo
