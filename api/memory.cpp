// The memory commands: one 12-byte record to the target, and for a read one
// 12-byte record back.
#include "api/uartmem.h"
#include "serial/uart.h"

#include <cstdio>

namespace {

constexpr std::uint32_t CMD_READ = 0x5A5A5A5Au;
constexpr std::uint32_t CMD_WRITE = 0xA5A5A5A5u;

// Three words, least significant byte first, no padding.
struct MemoryCommand {
    std::uint32_t code;
    std::uint32_t address;
    std::uint32_t data;
};
static_assert(sizeof(MemoryCommand) == 12, "the record is 12 bytes on the wire");
// The record goes on the wire as it lies in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "uartmem sends records as they lie in memory: little-endian hosts only"
#endif

constexpr std::int32_t RECORD_SIZE = sizeof(MemoryCommand);

// Flushed at once: the host's stdout may be a pipe or a file.
std::int32_t Fail(const char *line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
    return -1;
}

} // namespace

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL ReadMemory(std::uint32_t address,
                                                             std::uint32_t *value)
{
    // Refused before the request goes out, so the line stays in step.
    if (value == NULL)
        return Fail("Uart Read Err\n");
    MemoryCommand cmd = {CMD_READ, address, 0};
    if (UartWrite(hUart, &cmd, RECORD_SIZE) < 0)
        return Fail("Uart Write Err\n");
    if (UartRead(hUart, &cmd, RECORD_SIZE) < 0)
        return Fail("Uart Read Err\n");
    if (cmd.address != address)
        return Fail("Memory Miss\n");
    *value = cmd.data;
    return 0;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL WriteMemory(std::uint32_t address,
                                                              std::uint32_t value)
{
    MemoryCommand cmd = {CMD_WRITE, address, value};
    if (UartWrite(hUart, &cmd, RECORD_SIZE) < 0)
        return Fail("Uart Write Err\n");
    return 0;
}
