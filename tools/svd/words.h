// Registers as the line carries them: whole 32-bit words. What a read or a
// write of one register does to the others that share its words, and the
// words a set sends so that nothing the user didn't name changes.
#ifndef UARTMEM_SVD_WORDS_H
#define UARTMEM_SVD_WORDS_H

#include "device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svd {

// The words that hold r: the first one's address and how many (two for 64
// bits); nothing when r lies across a word boundary, which the line can't
// read or write as one.
struct Span {
    std::uint32_t address;
    unsigned words;
};
std::optional<Span> SpanOf(const Register &r);

// The registers of r's view that hold other bytes of r's words: those a
// whole-word write of r would rewrite. Registers of a view that excludes
// r's (another mode of the peripheral) are not r's neighbours.
std::vector<const Register *> Neighbours(const Device &d, const Register &r);
// Their names for a message: "A", "A and B", "A, B and C".
std::string List(const std::vector<const Register *> &regs);

// Why r may not be read, or empty when it may: a register or field whose
// read has an effect is read only when named itself, and a register whose
// words hold such a one only when that one is named too.
std::string ReadRefusal(const Device &d, const Register &r,
                        const std::vector<const Register *> &named);

// How a set of r (or of field, when given) goes on the line.
struct Plan {
    Span span{0, 1};
    bool read = false;                       // the words are read first
    std::vector<const Register *> rewritten; // neighbours written back (whole-word)
};
// The plan, or nothing with why set to the reason (naming the registers
// and fields in the way). Without wholeWord a set that would rewrite a
// neighbour is refused.
std::optional<Plan> PlanSet(const Device &d, const Register &r, const Field *field, bool wholeWord,
                            std::string &why);

// The words to write, low first, for r (or field) = value under plan,
// over the words read (when plan.read). In r's own bytes: value, or for a
// field, the rest of the register as it reads except that a field whose
// write has an effect gets the value that has none and a write-only one
// its reset value. In a rewritten neighbour's bytes the same for each of
// its fields. Bytes no register covers: as read, zero when not read.
std::vector<std::uint32_t> Compose(const Register &r, const Field *field, std::uint64_t value,
                                   const Plan &plan, const std::vector<std::uint32_t> &read);

// The value of r in its words (as read from its span), and the value of
// every other field of r kept so that writing it back changes nothing.
std::uint64_t ValueIn(const Register &r, const std::vector<std::uint32_t> &words);
std::uint64_t Harmless(const Register &r, std::uint64_t read, const Field *except);

} // namespace svd

#endif
