// A device's registers as a CMSIS-SVD file describes them, flattened: every
// register of every peripheral, cluster and array under its full name
// (GPIOB.PINCFG[5]), with its address and fields.
#ifndef UARTMEM_SVD_DEVICE_H
#define UARTMEM_SVD_DEVICE_H

#include <cstdint>
#include <string>
#include <vector>

namespace svd {

enum class Access { READ_WRITE, READ_ONLY, WRITE_ONLY, WRITE_ONCE, READ_WRITE_ONCE };

bool Readable(Access a);
bool Writable(Access a);
const char *NameOf(Access a); // as the file spells it: read-write, read-only, ...

struct Enumerated {
    std::string name, description;
    std::uint64_t value;
};

struct Field {
    std::string name, description;
    unsigned lsb, width;
    Access access;
    std::vector<Enumerated> values;
};

struct Register {
    std::string name; // full: PERIPHERAL.CLUSTER.REGISTER
    std::string description;
    std::uint32_t address;
    unsigned size; // bits
    std::uint32_t resetValue;
    Access access;
    std::vector<Field> fields; // in the file's order
};

struct Device {
    std::string name;
    std::vector<Register> registers; // in the file's order
};

} // namespace svd

#endif
