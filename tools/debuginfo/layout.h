// A type's layout, member by member, as `syms --types` prints it.
#ifndef UARTMEM_DEBUGINFO_LAYOUT_H
#define UARTMEM_DEBUGINFO_LAYOUT_H

#include "debuginfo/model.h"

namespace debuginfo {

struct Row {
    int depth = 0;    // 0 for the members of the type itself
    std::string name; // the member's, "" for an anonymous one
    int type = -1;
    std::uint64_t offset = 0; // bytes from the start of the outermost type
    std::uint64_t size = 0;
    unsigned bitOffset = 0, bitSize = 0; // a bitfield's, as in Member
};

// The members of a struct or union type (through typedefs and arrays of
// them, the first element's), nested ones expanded below their own row;
// nothing for other types. At most `most` rows: past that, and past
// nesting no compiler makes, truncated is set.
std::vector<Row> Layout(const Info &info, int type, std::size_t most, bool &truncated);

// An enum's names and values, "IDLE=0, RUNNING=1"; "" for another type.
std::string Enumerators(const Info &info, int type);

} // namespace debuginfo

#endif
