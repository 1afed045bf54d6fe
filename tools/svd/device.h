// A device's registers as a CMSIS-SVD file describes them, flattened: every
// register of every peripheral, cluster and array under its full name
// (GPIOB.PINCFG[5]), with its address and fields.
#ifndef UARTMEM_SVD_DEVICE_H
#define UARTMEM_SVD_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svd {

enum class Access { READ_WRITE, READ_ONLY, WRITE_ONLY, WRITE_ONCE, READ_WRITE_ONCE };

bool Readable(Access a);
bool Writable(Access a);
const char *NameOf(Access a); // as the file spells it: read-write, read-only, ...

// What a write does to the bits it carries (modifiedWriteValues).
enum class WriteEffect {
    MODIFY, // the bits become what is written
    ONE_TO_CLEAR,
    ONE_TO_SET,
    ONE_TO_TOGGLE,
    ZERO_TO_CLEAR,
    ZERO_TO_SET,
    ZERO_TO_TOGGLE,
    CLEAR, // any write clears them
    SET,   // any write sets them
};
const char *NameOf(WriteEffect e); // oneToClear, ...

// What a read does (readAction): NONE for a read without a side effect.
enum class ReadEffect { NONE, CLEAR, SET, MODIFY, MODIFY_EXTERNAL };
const char *NameOf(ReadEffect e); // clear, set, modify, modifyExternal

struct Enumerated {
    std::string name, description;
    std::uint64_t value;
};

struct Field {
    std::string name, description;
    unsigned lsb, width;
    Access access;
    WriteEffect write = WriteEffect::MODIFY;
    ReadEffect read = ReadEffect::NONE;
    bool clipped = false; // ran past its register in the file: kept as far as it fits
    std::vector<Enumerated> values;
};

// What the registers made from one element of the file (all of an array,
// every peripheral derived from one) have in common, held once.
struct Layout {
    std::string description;
    std::vector<Field> fields; // in the file's order
};

// One choice among views of the same bytes (a mode's cluster, an alternate
// group or register): registers with the same set and another option never
// exist at the same time.
struct View {
    std::uint32_t set, option;
};

struct Register {
    std::string name; // full: PERIPHERAL.CLUSTER.REGISTER
    std::uint32_t address;
    unsigned size; // bits: 8, 16, 32 or 64
    std::uint64_t resetValue;
    Access access;
    WriteEffect write = WriteEffect::MODIFY; // for bits no field describes
    ReadEffect read = ReadEffect::NONE;
    std::shared_ptr<const Layout> layout;
    std::vector<View> views;
};

// Whether a read of r has a side effect, through r or one of its fields.
bool ReadHasEffect(const Register &r);
// Whether a and b are in views that exclude each other.
bool Exclusive(const Register &a, const Register &b);

// Where the file broke the rules, and what was assumed or dropped.
struct Warning {
    std::size_t line;
    std::string what;
};

struct Device {
    std::string name;
    std::vector<Register> registers; // in the file's order
    std::vector<Warning> warnings;   // the first few
    std::size_t warningCount = 0;    // all of them
    // (word address, index in registers) for each word a register touches,
    // sorted: the registers that share a word, found without a scan.
    std::vector<std::pair<std::uint32_t, std::size_t>> byWord;
};

// Fills device.byWord from its registers.
void IndexWords(Device &device);

} // namespace svd

#endif
