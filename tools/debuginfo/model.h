// The firmware's statically placed variables and their types, as read from
// its DWARF debug information: plain data, indexed by number, that the
// lookups and value codecs work on without the file.
#ifndef UARTMEM_DEBUGINFO_MODEL_H
#define UARTMEM_DEBUGINFO_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace debuginfo {

// How a base type's bytes are meant.
enum class Encoding { Signed, Unsigned, SignedChar, UnsignedChar, Float, Bool, Other };

struct Member {
    std::string name; // empty: an anonymous struct or union, its members reached through it
    int type = -1;
    std::uint64_t offset = 0; // bytes from the start of the aggregate
    // A bitfield: its bits, counted from bit 0 of the byte at offset
    // (little-endian order, whatever the compiler's own convention).
    unsigned bitOffset = 0, bitSize = 0; // bitSize 0: not a bitfield
};

struct Enumerator {
    std::string name;
    std::int64_t value = 0; // an unsigned enum's values past 2^63 wrap
};

struct Type {
    enum Kind {
        Base,
        Struct,
        Union,
        Array,
        Enum,
        Pointer,
        Typedef,
        Const,
        Volatile,
        Function,
        Void
    };
    Kind kind = Void;
    std::string name;       // as declared: "uint16_t", "sensor" for struct sensor; empty for none
    std::uint64_t size = 0; // bytes; an array's from its element and count
    Encoding encoding = Encoding::Other; // Base, and Enum (Signed or Unsigned)
    int target = -1; // Pointer, Typedef, Const, Volatile: what they name (-1: void); Array: element
    std::uint64_t count = 0;             // Array: elements (0: unknown, a flexible array)
    std::vector<Member> members;         // Struct, Union
    std::vector<Enumerator> enumerators; // Enum
};

struct Variable {
    std::string name;
    std::string file;     // the compilation unit's source file, without its folder
    std::string function; // set: a static inside this function
    std::uint64_t address = 0;
    int type = -1;
    bool global = false; // external linkage
};

// A variable that lives on a function's stack or in its registers, named
// only to say why it can't be read.
struct Local {
    std::string name;
    std::string function;
};

struct Info {
    std::vector<Type> types;
    std::vector<Variable> variables; // by address
    std::vector<Local> locals;
    unsigned addressBytes = 4;
};

// A compiler's nesting is a few levels; a hostile file's may loop: a walk
// through members or elements stops this deep.
constexpr int MAX_NESTING = 32;

// The type numbered type; nullptr for -1 (void) or a number out of range.
const Type *TypeAt(const Info &info, int type);

// The type with typedefs, const and volatile seen through; -1 for void
// (or a chain that loops).
int Strip(const Info &info, int type);
// The same as the type itself; nullptr for void.
const Type *Stripped(const Info &info, int type);

// A char array (not one of int8_t or uint8_t), shown and set as text.
bool IsText(const Info &info, int type);

// The type as C spells it, with the name d inside where a declaration
// would put it: "uint8_t name[16]", "struct node *next", "int (*f)()".
std::string Spell(const Info &info, int type, const std::string &d = "");

} // namespace debuginfo

#endif
