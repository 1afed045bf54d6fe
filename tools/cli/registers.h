// Registers by name, from an SVD file, or by address: regs, get and set.
#ifndef UARTMEM_CLI_REGISTERS_H
#define UARTMEM_CLI_REGISTERS_H

#include "commands.h"
#include "debuginfo/paths.h"
#include "json.h"
#include "image/elf.h"
#include "svd/device.h"

#include <map>

// What a name on the command line stands for: a register, one field of it,
// or a plain word.
struct Named {
    std::string label;
    std::uint32_t address;
    const svd::Register *reg = nullptr;     // nullptr: a plain word
    const svd::Field *field = nullptr;      // set: only this field
    std::string skipped;                    // why a group's register is not read
    const image::Symbol *symbol = nullptr;  // set: a variable from the ELF file
    std::uint32_t size = 4;                 // a variable's bytes named
    const debuginfo::Info *types = nullptr; // set: a typed variable, at place
    debuginfo::Place place{};
    bool follow = false; // *PATH: place is the pointer, to be read and followed
};

// Each name as what it stands for: an address, a register, a field, or
// every register of a peripheral or cluster. Throws InputError for a name
// the file doesn't have, with the closest names it does, and for a register
// that can't be read without a side effect the user didn't ask for; a
// group's registers of that kind are kept, marked skipped.
std::vector<Named> Resolve(const Session &s, const std::vector<std::string> &names);

// The words that hold them, through one list read with the session's
// window, going on past a word that fails: each of those in failures with
// why (and named on stderr). False when any failed. Write-only and skipped
// registers are not read.
using Words = std::map<std::uint32_t, std::uint32_t>;
using Failures = std::map<std::uint32_t, std::string>;
bool ReadNamed(const Session &s, const std::vector<Named> &named, Words &words, Failures &failures);
// ReadNamed for what needs all of them (a pointer to follow): false if any failed.
bool ReadAllNamed(const Session &s, const std::vector<Named> &named, Words &words);
// Why n could not be read (a word of it failed), or "".
std::string FailureOf(const Named &n, const Failures &failures);
// The value of a register or word (a field's whole register) in words.
std::uint64_t ValueIn(const Named &n, const Words &words);
// Puts bytes, from address on, into the words that hold them.
void PlaceBytes(Words &words, std::uint32_t address, const std::vector<std::uint8_t> &bytes);
// Writes every word and, with verify, reads each back into back; false
// (with the failure's line) when one fails.
bool WriteWords(const Words &words, bool verify, Words &back);
// Whether the name is read, and what `get` shows of it.
bool Readable(const Named &n);
std::string Show(const Named &n, const Words &words, const Failures *failures = nullptr);
// The register as `get` shows it: its name, address and value, then a line
// a field in the file's order, with its bits, value and enumerated name:
//   GPIOB.PINCFG[5] @ 0x40020114 = 0x0000000d
//     DIR    [0]     = 0x1  Output
std::string Describe(const svd::Register &r, std::uint64_t value);

// The SVD file's warnings on stderr: a few lines and a count of the rest.
void ShowWarnings(const std::string &file, const svd::Device &device);

// The registers matching pattern (see svd::Matching), in the file's order
// or by address.
int ListRegisters(const Session &s, const std::string &pattern, bool byAddress = false);
// With --json, one JSON list of objects (see get --help); what could be
// read is shown and the rest marked, exit 1 when anything failed.
int GetRegisters(const Session &s, const std::vector<std::string> &names);
// What get shows of n, as one JSON object.
json::Value Json(const Named &n, const Words &words, const Failures &failures);
// NAME=VALUE each; with verify, reads each back after writing it; with
// wholeWord, a narrow register's neighbours in its word are written back.
int SetRegisters(const Session &s, const std::vector<std::string> &assignments, bool verify,
                 bool wholeWord);

#endif
