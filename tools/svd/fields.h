// A register's value taken apart into its fields, and put back together.
#ifndef UARTMEM_SVD_FIELDS_H
#define UARTMEM_SVD_FIELDS_H

#include "device.h"

#include <cstdint>
#include <optional>
#include <string>

namespace svd {

// The low `bits` bits set (all 64 for 64).
std::uint64_t Ones(unsigned bits);

std::uint64_t FieldValue(std::uint64_t reg, const Field &f);
// reg with f set to value (which must fit).
std::uint64_t WithField(std::uint64_t reg, const Field &f, std::uint64_t value);
bool Fits(std::uint64_t value, unsigned width);

// The enumerated value's name for value, or nullptr.
const Enumerated *NameFor(const Field &f, std::uint64_t value);
// A value given as a number or as one of the field's enumerated names,
// case aside.
std::optional<std::uint64_t> ValueOf(const Field &f, const std::string &text);

// [0] or [3:2].
std::string BitRange(const Field &f);

} // namespace svd

#endif
