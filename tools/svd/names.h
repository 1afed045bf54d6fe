// Registers, fields and groups of registers by the names people type:
// case aside, as the file spells them (GPIOB.PINCFG[5], USART2.CR1.UE).
#ifndef UARTMEM_SVD_NAMES_H
#define UARTMEM_SVD_NAMES_H

#include "device.h"

#include <optional>
#include <string>
#include <vector>

namespace svd {

// Whether two names are the same, case aside.
bool SameName(const std::string &a, const std::string &b);

const Register *FindRegister(const Device &device, const std::string &name);

// The registers under a peripheral or cluster (GPIOB, TIM1.CH[2]), in the
// file's order; none when name is no group.
std::vector<const Register *> FindGroup(const Device &device, const std::string &name);

struct FieldOf {
    const Register *reg;
    const Field *field;
};
// REGISTER.FIELD.
std::optional<FieldOf> FindField(const Device &device, const std::string &name);

// A glob of * and ? over a full name; [ and ] stand for themselves, as in
// the names of arrays (GPIOB.PINCFG[*]).
bool GlobMatches(const std::string &pattern, const std::string &name);
// The registers matching the glob, in the file's order; a pattern with
// neither * nor ? matches anywhere in a name (MODER: GPIOA.MODER, ...).
std::vector<const Register *> Matching(const Device &device, const std::string &pattern);

// Up to three of the device's names (registers, groups, and the fields of
// a register named in full) closest to name, the closest first; never name
// itself.
std::vector<std::string> Closest(const Device &device, const std::string &name);

} // namespace svd

#endif
