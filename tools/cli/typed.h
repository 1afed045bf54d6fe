// Variables by their C names and types, from the ELF file's debug
// information: what get, set and watch do with a name the DWARF knows.
#ifndef UARTMEM_CLI_TYPED_H
#define UARTMEM_CLI_TYPED_H

#include "registers.h"

#include <string>
#include <vector>

namespace debuginfo {
struct Info;
}

// The debug information of the ELF file in bytes into info, and the
// session pointed at it; without any (no -g, or this build reads none),
// the session keeps why, for a typed form to say.
void LoadTypes(const std::vector<char> &bytes, debuginfo::Info &info, Session &s);

// name's scalars into named, one a member or element (a char array as one
// text); false, touching nothing, when the debug information doesn't know
// its first name (the symbol table is tried then). Throws InputError for a
// path it can't follow (a member that isn't there, a local).
bool ResolveTyped(const Session &s, const std::string &name, std::vector<Named> &named);

// *PATH: each pointer in named read (through read, as ReadNamed does) and
// replaced by what it points to, expanded as above. False when a read
// failed.
bool FollowPointers(const Session &s, std::vector<Named> &named,
                    bool (*read)(const Session &, const std::vector<Named> &, Words &));

// The bytes of a typed name, from the words read.
std::vector<std::uint8_t> BytesIn(const Named &n, const Words &words);
// "config.mode @ 0x20000000 = MODE_RUNNING"
std::string ShowTyped(const Named &n, const Words &words);
// Its JSON members after name and address, into entry: "type", "kind",
// "value" (a number, true/false, or text for a char array) and, for an
// enum, "enum".
void TypedJson(json::Value &entry, const Named &n, const Words &words);

// text checked against n's type before anything is sent (InputError if it
// doesn't fit), then written: the words that hold the bytes read first,
// only the bytes changed (a bitfield's bits), the words written back; with
// verify, read back and compared.
void CheckTyped(const Named &n, const std::string &text);
bool SetTyped(const Named &n, const std::string &text, bool verify);

#endif
