// The wire's one record, the same each way: three 32-bit words, least
// significant byte first, with no framing and no check. The library, the
// simulated target, the benchmark and the tests all take it from here.
#ifndef UARTMEM_API_RECORD_H
#define UARTMEM_API_RECORD_H

#include <cstdint>

constexpr std::uint32_t CMD_READ = 0x5A5A5A5Au;
constexpr std::uint32_t CMD_WRITE = 0xA5A5A5A5u;

struct MemoryCommand {
    std::uint32_t code;    // CMD_READ or CMD_WRITE; a reply's is not examined
    std::uint32_t address; // a reply's must equal its request's
    std::uint32_t data;    // 0 in a read request; the word in a write or a reply
};
static_assert(sizeof(MemoryCommand) == 12, "the record is 12 bytes on the wire");

constexpr std::int32_t RECORD_SIZE = sizeof(MemoryCommand);

#endif
