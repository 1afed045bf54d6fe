// elfutils' libdw walks the DWARF (4 and 5, type units, split or compressed
// sections alike); the walk below keeps only what reading memory needs:
// variables with a fixed address, and the types they reach. Types are built
// from a work list rather than by recursion, so that a deep or looping
// chain of them can't overflow the stack; the bounds below keep a hostile
// file from taking all memory.
#include "debuginfo/reader.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <libelf.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace debuginfo {

namespace {

// Large firmware has tens of thousands of types and variables.
constexpr std::size_t MAX_TYPES = 1u << 20;
constexpr std::size_t MAX_PARTS = 1u << 22;     // members and enumerators, all types together
constexpr std::size_t MAX_VARIABLES = 1u << 20; // statics and locals together
constexpr std::size_t MAX_NAME = 1024;
constexpr int MAX_SCOPE_DEPTH = 64; // functions in namespaces in blocks in blocks...
constexpr unsigned MAX_DIMENSIONS = 64;
// Array sizes are worked out through their elements, typedefs and
// qualifiers: a chain longer than this is not from a compiler.
constexpr int MAX_TYPE_DEPTH = 256;

struct Refused {
    std::string what;
};

std::string NameOf(Dwarf_Die *die)
{
    Dwarf_Attribute a;
    const char *name = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_name, &a));
    if (name == nullptr)
        return "";
    std::string text(name);
    if (text.size() > MAX_NAME)
        throw Refused{"a name longer than " + std::to_string(MAX_NAME) + " bytes"};
    return text;
}

bool Unsigned(Dwarf_Die *die, unsigned attribute, std::uint64_t &value)
{
    Dwarf_Attribute a;
    Dwarf_Word v = 0;
    if (dwarf_attr_integrate(die, attribute, &a) == nullptr || dwarf_formudata(&a, &v) != 0)
        return false;
    value = v;
    return true;
}

bool Flag(Dwarf_Die *die, unsigned attribute)
{
    Dwarf_Attribute a;
    bool flag = false;
    return dwarf_attr_integrate(die, attribute, &a) != nullptr && dwarf_formflag(&a, &flag) == 0 &&
           flag;
}

Encoding EncodingOf(std::uint64_t ate)
{
    switch (ate) {
    case DW_ATE_signed:
        return Encoding::Signed;
    case DW_ATE_unsigned:
        return Encoding::Unsigned;
    case DW_ATE_signed_char:
        return Encoding::SignedChar;
    case DW_ATE_unsigned_char:
    case DW_ATE_UTF:
        return Encoding::UnsignedChar;
    case DW_ATE_float:
        return Encoding::Float;
    case DW_ATE_boolean:
        return Encoding::Bool;
    default:
        return Encoding::Other;
    }
}

// A chain of children, each visited once.
template <typename Visit> void Children(Dwarf_Die *parent, Visit visit)
{
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0)
        return;
    do
        visit(child);
    while (dwarf_siblingof(&child, &child) == 0);
}

struct Reader {
    Info &info;
    std::map<const void *, int> seen; // a type DIE's bytes in the section: its index
    std::deque<std::pair<Dwarf_Die, int>> pending;
    std::size_t parts = 0;
    std::set<std::tuple<std::uint64_t, std::string, std::string>> placed;
    std::string file; // of the unit being walked
    unsigned addressBytes = 4;

    // The type a DIE's DW_AT_type names: -1 for none (void).
    int TypeOf(Dwarf_Die *die)
    {
        Dwarf_Attribute a;
        Dwarf_Die t;
        if (dwarf_attr_integrate(die, DW_AT_type, &a) == nullptr)
            return -1;
        if (dwarf_formref_die(&a, &t) == nullptr)
            throw Refused{"a type reference that leads nowhere"};
        return Index(t);
    }

    int Index(Dwarf_Die t)
    {
        const auto found = seen.find(t.addr);
        if (found != seen.end())
            return found->second;
        const int i = Add(Type{});
        seen[t.addr] = i;
        pending.emplace_back(t, i);
        return i;
    }

    int Add(Type t)
    {
        if (info.types.size() >= MAX_TYPES)
            throw Refused{"more than " + std::to_string(MAX_TYPES) + " types"};
        info.types.push_back(std::move(t));
        return static_cast<int>(info.types.size() - 1);
    }

    void CountPart()
    {
        if (++parts > MAX_PARTS)
            throw Refused{"more than " + std::to_string(MAX_PARTS) + " members and enumerators"};
    }

    void Build(Dwarf_Die &die, int index);
    void Members(Dwarf_Die &die, Type &t);
    void Enumerators(Dwarf_Die &die, Type &t);
    void Dimensions(Dwarf_Die &die, Type &t);
    void Unit(Dwarf_CU *cu);
    void Scope(Dwarf_Die &scope, const std::string &function, int depth);
    void Variable(Dwarf_Die &die, const std::string &function);
    std::uint64_t SizeOf(int type, int depth);
};

void Reader::Build(Dwarf_Die &die, int index)
{
    Type t;
    t.name = NameOf(&die);
    Unsigned(&die, DW_AT_byte_size, t.size);
    switch (dwarf_tag(&die)) {
    case DW_TAG_base_type: {
        t.kind = Type::Base;
        std::uint64_t ate = 0;
        Unsigned(&die, DW_AT_encoding, ate);
        t.encoding = EncodingOf(ate);
        break;
    }
    case DW_TAG_structure_type:
    case DW_TAG_class_type:
    case DW_TAG_union_type:
        t.kind = dwarf_tag(&die) == DW_TAG_union_type ? Type::Union : Type::Struct;
        Members(die, t);
        break;
    case DW_TAG_enumeration_type:
        Enumerators(die, t);
        break;
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_rvalue_reference_type:
        t.kind = Type::Pointer;
        t.target = TypeOf(&die);
        if (t.size == 0)
            t.size = addressBytes;
        break;
    case DW_TAG_typedef:
    case DW_TAG_restrict_type: // seen through as a typedef without a name is
    case DW_TAG_atomic_type:
        t.kind = Type::Typedef;
        if (dwarf_tag(&die) != DW_TAG_typedef)
            t.name.clear();
        t.target = TypeOf(&die);
        break;
    case DW_TAG_const_type:
        t.kind = Type::Const;
        t.target = TypeOf(&die);
        break;
    case DW_TAG_volatile_type:
        t.kind = Type::Volatile;
        t.target = TypeOf(&die);
        break;
    case DW_TAG_array_type:
        Dimensions(die, t);
        break;
    case DW_TAG_subroutine_type:
        t.kind = Type::Function;
        t.target = TypeOf(&die); // what it returns
        break;
    default:
        t.kind = Type::Void;
        break; // unspecified types and the like: no bytes to show
    }
    info.types[static_cast<std::size_t>(index)] = std::move(t);
}

void Reader::Members(Dwarf_Die &die, Type &t)
{
    Children(&die, [&](Dwarf_Die &m) {
        if (dwarf_tag(&m) != DW_TAG_member || Flag(&m, DW_AT_declaration))
            return; // static members live elsewhere
        CountPart();
        Member member;
        member.name = NameOf(&m);
        member.type = TypeOf(&m);
        Unsigned(&m, DW_AT_data_member_location, member.offset);
        std::uint64_t bits = 0, bit = 0, storage = 0;
        if (Unsigned(&m, DW_AT_bit_size, bits) && bits > 0 && bits <= 64) {
            member.bitSize = static_cast<unsigned>(bits);
            std::uint64_t at = member.offset * 8;
            if (Unsigned(&m, DW_AT_data_bit_offset, bit)) {
                at = bit;
            } else if (Unsigned(&m, DW_AT_bit_offset, bit)) {
                // Counted from the storage unit's most significant bit: on a
                // little-endian target, from its top byte down.
                if (!Unsigned(&m, DW_AT_byte_size, storage))
                    storage = 4;
                at += storage * 8 - bit - bits;
            }
            member.offset = at / 8;
            member.bitOffset = static_cast<unsigned>(at % 8);
        }
        t.members.push_back(std::move(member));
    });
}

void Reader::Enumerators(Dwarf_Die &die, Type &t)
{
    t.kind = Type::Enum;
    t.target = TypeOf(&die);
    bool negative = false;
    Children(&die, [&](Dwarf_Die &e) {
        if (dwarf_tag(&e) != DW_TAG_enumerator)
            return;
        CountPart();
        Dwarf_Attribute a;
        Dwarf_Sword v = 0;
        if (dwarf_attr(&e, DW_AT_const_value, &a) == nullptr || dwarf_formsdata(&a, &v) != 0)
            return;
        negative = negative || (dwarf_whatform(&a) == DW_FORM_sdata && v < 0);
        t.enumerators.push_back({NameOf(&e), static_cast<std::int64_t>(v)});
    });
    t.encoding = negative ? Encoding::Signed : Encoding::Unsigned;
}

// An array's dimensions, outermost in t, each an array of the next; the
// innermost one's elements are the DIE's type.
void Reader::Dimensions(Dwarf_Die &die, Type &t)
{
    std::vector<std::uint64_t> counts;
    Children(&die, [&](Dwarf_Die &d) {
        if (dwarf_tag(&d) != DW_TAG_subrange_type)
            return;
        if (counts.size() >= MAX_DIMENSIONS)
            throw Refused{"an array of more than " + std::to_string(MAX_DIMENSIONS) +
                          " dimensions"};
        std::uint64_t count = 0, upper = 0, lower = 0;
        if (!Unsigned(&d, DW_AT_count, count) && Unsigned(&d, DW_AT_upper_bound, upper)) {
            Unsigned(&d, DW_AT_lower_bound, lower);
            // All ones: a zero-length array, as GCC writes it.
            const bool none = upper == UINT64_MAX || upper == 0xFFFFFFFFull || upper < lower;
            count = none ? 0 : upper - lower + 1;
        }
        counts.push_back(count);
    });
    if (counts.empty())
        counts.push_back(0);
    int inner = TypeOf(&die);
    for (std::size_t i = counts.size(); i-- > 1;) {
        Type a;
        a.kind = Type::Array;
        a.target = inner;
        a.count = counts[i];
        inner = Add(std::move(a));
    }
    t.kind = Type::Array;
    t.name.clear();
    t.size = 0;
    t.target = inner;
    t.count = counts[0];
}

// The address a location of one DW_OP_addr (or DW_OP_addrx, with
// DW_OP_plus_uconst after it) gives; false for anything else: a register,
// the stack, a list of places over the code's life.
bool FixedAddress(Dwarf_Attribute *location, std::uint64_t &address)
{
    Dwarf_Op *ops = nullptr;
    std::size_t n = 0;
    if (dwarf_getlocation(location, &ops, &n) != 0 || n == 0 || n > 2)
        return false;
    if (ops[0].atom == DW_OP_addr) {
        address = ops[0].number;
    } else if (ops[0].atom == DW_OP_addrx || ops[0].atom == DW_OP_GNU_addr_index) {
        Dwarf_Attribute slot;
        Dwarf_Addr a = 0;
        if (dwarf_getlocation_attr(location, &ops[0], &slot) != 0 || dwarf_formaddr(&slot, &a) != 0)
            return false;
        address = a;
    } else {
        return false;
    }
    if (n == 2 && ops[1].atom != DW_OP_plus_uconst)
        return false;
    if (n == 2)
        address += ops[1].number;
    return true;
}

void Reader::Variable(Dwarf_Die &die, const std::string &function)
{
    if (info.variables.size() + info.locals.size() >= MAX_VARIABLES)
        throw Refused{"more than " + std::to_string(MAX_VARIABLES) + " variables"};
    const std::string name = NameOf(&die);
    if (name.empty())
        return;
    Dwarf_Attribute location;
    std::uint64_t address = 0;
    if (dwarf_attr(&die, DW_AT_location, &location) == nullptr ||
        !FixedAddress(&location, address)) {
        // A declaration is defined elsewhere; a file-level constant has no bytes.
        if (!function.empty() && !Flag(&die, DW_AT_declaration))
            info.locals.push_back({name, function});
        return;
    }
    // The same variable comes from each unit that defines it (a static in
    // a header, say) only once per file.
    if (!placed.insert({address, name, function.empty() ? file : function}).second)
        return;
    debuginfo::Variable v;
    v.name = name;
    v.file = file;
    v.function = function;
    v.address = address;
    v.type = TypeOf(&die);
    v.global = Flag(&die, DW_AT_external);
    info.variables.push_back(std::move(v));
}

void Reader::Scope(Dwarf_Die &scope, const std::string &function, int depth)
{
    if (depth > MAX_SCOPE_DEPTH)
        throw Refused{"scopes nested deeper than " + std::to_string(MAX_SCOPE_DEPTH) + " levels"};
    Children(&scope, [&](Dwarf_Die &d) {
        switch (dwarf_tag(&d)) {
        case DW_TAG_variable:
        case DW_TAG_formal_parameter:
            Variable(d, function);
            break;
        case DW_TAG_subprogram: {
            const std::string name = NameOf(&d);
            Scope(d, name.empty() ? function : name, depth + 1);
            break;
        }
        case DW_TAG_lexical_block:
        case DW_TAG_namespace:
        case DW_TAG_inlined_subroutine:
            Scope(d, function, depth + 1);
            break;
        default:
            break;
        }
    });
}

std::string Basename(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Reader::Unit(Dwarf_CU *cu)
{
    // The unit's DIE and address size from its own header: a damaged unit
    // has none, and is passed over.
    Dwarf_Die die;
    std::uint8_t bytes = 0;
    if (dwarf_cu_die(cu, &die, nullptr, nullptr, &bytes, nullptr, nullptr, nullptr) == nullptr)
        return;
    if (bytes == 4 || bytes == 8)
        addressBytes = bytes;
    file = Basename(NameOf(&die));
    Scope(die, "", 0);
}

std::uint64_t Reader::SizeOf(int type, int depth)
{
    if (type < 0)
        return 0;
    if (depth > MAX_TYPE_DEPTH)
        throw Refused{"types nested deeper than " + std::to_string(MAX_TYPE_DEPTH) + " levels"};
    Type &t = info.types[static_cast<std::size_t>(type)];
    if (t.kind == Type::Array) {
        const std::uint64_t element = SizeOf(t.target, depth + 1);
        if (element != 0 && t.count > (1ull << 40) / element)
            throw Refused{"an array larger than 1 TiB"};
        t.size = element * t.count;
    } else if (t.kind == Type::Typedef || t.kind == Type::Const || t.kind == Type::Volatile) {
        t.size = SizeOf(t.target, depth + 1);
    }
    return t.size;
}

bool ByAddress(const debuginfo::Variable &a, const debuginfo::Variable &b)
{
    return std::tie(a.address, a.name) < std::tie(b.address, b.name);
}

void Walk(Dwarf *dwarf, Reader &r)
{
    Dwarf_CU *cu = nullptr;
    Dwarf_Half version = 0;
    std::uint8_t unitType = 0;
    bool any = false;
    while (dwarf_get_units(dwarf, cu, &cu, &version, &unitType, nullptr, nullptr) == 0) {
        any = true;
        // Type units hold only types, reached from the others.
        if (unitType == DW_UT_compile || unitType == DW_UT_partial)
            r.Unit(cu);
    }
    if (!any)
        throw Refused{"no DWARF debug information (build the firmware with -g)"};
    while (!r.pending.empty()) {
        auto [die, index] = r.pending.front();
        r.pending.pop_front();
        r.Build(die, index);
    }
    for (std::size_t i = 0; i < r.info.types.size(); ++i)
        r.SizeOf(static_cast<int>(i), 0);
    std::sort(r.info.variables.begin(), r.info.variables.end(), ByAddress);
}

} // namespace

bool Available()
{
    return true;
}

bool Parse(const std::uint8_t *data, std::size_t size, Info &info, std::string &error)
{
    info = Info{};
    elf_version(EV_CURRENT);
    // libelf takes the image as writable; it is given a copy.
    std::vector<char> image(data, data + size);
    Elf *elf = elf_memory(image.data(), image.size());
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) {
        if (elf != nullptr)
            elf_end(elf);
        error = "not an ELF file";
        return false;
    }
    Dwarf *dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    bool ok = dwarf != nullptr;
    if (!ok)
        error = "no DWARF debug information (build the firmware with -g)";
    if (ok) {
        Reader r{info, {}, {}, 0, {}, "", 4};
        try {
            Walk(dwarf, r);
            info.addressBytes = r.addressBytes;
        } catch (const Refused &refused) {
            info = Info{};
            error = "debug information refused: " + refused.what;
            ok = false;
        }
        dwarf_end(dwarf);
    }
    elf_end(elf);
    return ok;
}

} // namespace debuginfo
