// Variables and their parts by the paths people type, as in C:
//   config.mode   sensors[2].current.a   *ptr   main.c:count   tick::calls
// NAME[i] on a variable that isn't an array is the i-th element of its
// type from its address on, as C's (&NAME)[i] would be.
#ifndef UARTMEM_DEBUGINFO_PATHS_H
#define UARTMEM_DEBUGINFO_PATHS_H

#include "debuginfo/model.h"

namespace debuginfo {

// Bytes of the target's memory with a type.
struct Place {
    std::string label; // the path as typed
    std::uint64_t address = 0;
    int type = -1;
    unsigned bitOffset = 0, bitSize = 0; // a bitfield: bits from bit 0 of the byte at address
    const Variable *variable = nullptr;  // the one the path starts from
};

// The bytes that hold a place: a bitfield's whole bytes, or its type's size.
std::uint64_t BytesOf(const Info &info, const Place &place);

struct Lookup {
    Place place;
    bool follow = false;  // *PATH: place is the pointer; read it, then Pointee
    bool unknown = false; // the first name is no variable the debug information has
    std::string error;    // set: nothing found, and why
};

// A global wins over a static of the same name; statics that share a name
// are ambiguous unless named as FILE:NAME (or FUNCTION::NAME for one inside
// a function).
Lookup Find(const Info &info, const std::string &path);

// What pointer, holding value, points to; false with error for a pointer
// to void or a function.
bool Pointee(const Info &info, const Place &pointer, std::uint64_t value, Place &to,
             std::string &error);

// The scalars that make up a place, each named by its path (members,
// elements, char arrays as one text): at most `most`, else false with
// error.
bool Leaves(const Info &info, const Place &place, std::size_t most, std::vector<Place> &leaves,
            std::string &error);

} // namespace debuginfo

#endif
