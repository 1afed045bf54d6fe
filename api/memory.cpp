// The memory commands: one 12-byte record to the target, and for a read one
// 12-byte record back.
#include "api/lock.h"
#include "api/uartmem.h"
#include "serial/uart.h"

namespace {

constexpr std::uint32_t CMD_READ = 0x5A5A5A5Au;
constexpr std::uint32_t CMD_WRITE = 0xA5A5A5A5u;

// Three words, least significant byte first, no padding.
struct MemoryCommand {
    std::uint32_t code;
    std::uint32_t address;
    std::uint32_t data;
};
static_assert(sizeof(MemoryCommand) == UART_RECORD_SIZE, "the record is 12 bytes on the wire");
// The record goes on the wire as it lies in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "uartmem sends records as they lie in memory: little-endian hosts only"
#endif

constexpr std::int32_t RECORD_SIZE = sizeof(MemoryCommand);

std::int32_t Fail(const char *line)
{
    return UartReport("%s", line);
}

// A read whose request went out, even in part, may still be answered; the
// next read must not take that answer for its own.
std::int32_t ReadFailed(const char *line)
{
    UartExpectLate();
    return Fail(line);
}

std::int32_t Read(std::uint32_t address, std::uint32_t *value)
{
    // Refused before the request goes out, so the line stays in step.
    if (value == NULL)
        return Fail("Uart Read Err\n");
    if (UartSettle(hUart) < 0)
        return Fail("Uart Write Err\n");
    MemoryCommand cmd = {CMD_READ, address, 0};
    if (UartWrite(hUart, &cmd, RECORD_SIZE) < 0)
        return UartRecordTorn() ? ReadFailed("Uart Write Err\n") : Fail("Uart Write Err\n");
    if (UartRead(hUart, &cmd, RECORD_SIZE) < 0)
        return ReadFailed("Uart Read Err\n");
    if (cmd.address != address)
        return ReadFailed("Memory Miss\n");
    UartAnswered();
    *value = cmd.data;
    return 0;
}

std::int32_t Write(std::uint32_t address, std::uint32_t value)
{
    MemoryCommand cmd = {CMD_WRITE, address, value};
    if (UartWrite(hUart, &cmd, RECORD_SIZE) < 0)
        return Fail("Uart Write Err\n");
    return 0;
}

} // namespace

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL ReadMemory(std::uint32_t address,
                                                             std::uint32_t *value)
{
    LockCalls();
    UartClearLine();
    const std::int32_t result = Read(address, value);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL WriteMemory(std::uint32_t address,
                                                              std::uint32_t value)
{
    LockCalls();
    UartClearLine();
    const std::int32_t result = Write(address, value);
    UnlockCalls();
    return result;
}
