// A register's value taken apart into its fields, and put back together.
#ifndef UARTMEM_SVD_FIELDS_H
#define UARTMEM_SVD_FIELDS_H

#include "device.h"

#include <cstdint>
#include <optional>
#include <string>

namespace svd {

std::uint32_t FieldValue(std::uint32_t reg, const Field &f);
// reg with f set to value (which must fit).
std::uint32_t WithField(std::uint32_t reg, const Field &f, std::uint32_t value);
bool Fits(std::uint64_t value, unsigned width);

// The enumerated value's name for value, or nullptr.
const Enumerated *NameFor(const Field &f, std::uint64_t value);
// A value given as a number or as one of the field's enumerated names.
std::optional<std::uint64_t> ValueOf(const Field &f, const std::string &text);

// [0] or [3:2].
std::string BitRange(const Field &f);

// The register as `get` shows it: its name, address and value, then a line
// a field in the file's order, with its bits, value and enumerated name:
//   GPIOB.PINCFG[5] @ 0x40020114 = 0x0000000d
//     DIR    [0]     = 0x1  Output
std::string Describe(const Register &r, std::uint32_t value);

} // namespace svd

#endif
