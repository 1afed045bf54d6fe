// Registers by name, from an SVD file, or by address: regs, get and set.
#ifndef UARTMEM_CLI_REGISTERS_H
#define UARTMEM_CLI_REGISTERS_H

#include "commands.h"
#include "device.h"

#include <map>

// What a name on the command line stands for: a register, one field of it,
// or a plain word.
struct Named {
    std::string label;
    std::uint32_t address;
    const svd::Register *reg = nullptr; // nullptr: a plain word
    const svd::Field *field = nullptr;  // set: only this field
};

// Each name as what it stands for: an address, a register, a field, or
// every register of a peripheral or cluster. Throws InputError for a name
// the file doesn't have, with the closest names it does.
std::vector<Named> Resolve(const Session &s, const std::vector<std::string> &names);

// The words that hold them, through block reads over each run of
// consecutive words; false (said on stderr) when a read failed. Write-only
// registers are not read.
using Words = std::map<std::uint32_t, std::uint32_t>;
bool ReadNamed(const Session &s, const std::vector<Named> &named, Words &words);
// The value of a register or word (a field's whole register) in words.
std::uint32_t ValueIn(const Named &n, const Words &words);
// Whether the name can be read, and what `get` shows of it.
bool Readable(const Named &n);
std::string Show(const Named &n, const Words &words);

int ListRegisters(const Session &s, const std::string &pattern);
int GetRegisters(const Session &s, const std::vector<std::string> &names);
// NAME=VALUE each; with verify, reads each back after writing it.
int SetRegisters(const Session &s, const std::vector<std::string> &assignments, bool verify);

#endif
