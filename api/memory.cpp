// The memory commands: one 12-byte record to the target, and for a read one
// 12-byte record back.
#include "api/lock.h"
#include "api/record.h"
#include "api/uartmem.h"
#include "serial/uart.h"

namespace {

static_assert(RECORD_SIZE == UART_RECORD_SIZE, "the serial layer completes torn records");
// The record goes on the wire as it lies in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "uartmem sends records as they lie in memory: little-endian hosts only"
#endif

// Requests a block write hands the port at a time: one call for many words.
constexpr std::int32_t WRITES_AT_ONCE = 64;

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

// Sends the read request for address; its line on failure.
std::int32_t Request(std::uint32_t address)
{
    MemoryCommand cmd = {CMD_READ, address, 0};
    if (UartWrite(hUart, &cmd, RECORD_SIZE) < 0)
        return UartRecordTorn() ? ReadFailed("Uart Write Err\n") : Fail("Uart Write Err\n");
    return 0;
}

// Takes the reply to the request for address into *value; its line on failure.
std::int32_t Reply(std::uint32_t address, std::uint32_t *value)
{
    MemoryCommand cmd;
    if (UartRead(hUart, &cmd, RECORD_SIZE) < 0)
        return ReadFailed("Uart Read Err\n");
    if (cmd.address != address)
        return ReadFailed("Memory Miss\n");
    *value = cmd.data;
    return 0;
}

std::int32_t Read(std::uint32_t address, std::uint32_t *value)
{
    // Refused before the request goes out, so the line stays in step.
    if (value == NULL)
        return Fail("Uart Read Err\n");
    if (UartSettle(hUart) < 0)
        return Fail("Uart Write Err\n");
    std::uint32_t word = 0;
    if (Request(address) < 0 || Reply(address, &word) < 0)
        return -1;
    UartAnswered();
    *value = word;
    return 0;
}

// Whether count words from address stay below 2^32.
bool InRange(std::uint32_t address, std::int32_t count)
{
    return count <= 0 || address + 4ull * static_cast<std::uint64_t>(count - 1) <= 0xFFFFFFFFull;
}

// Up to window requests in flight, replies taken in order; the count of
// words stored. A reply short of a byte takes the first byte of the reply
// behind it and may still show the right address: only the next reply,
// then out of step, shows it. So a word with another reply behind it is
// held until that reply checks out, and dropped with it if it doesn't.
// Replies still outstanding after a failure are let pass by the next
// read's quiet guard.
std::int32_t ReadBlock(std::uint32_t address, std::uint32_t *values, std::int32_t count,
                       std::int32_t window)
{
    if ((values == NULL && count > 0) || count < 0 || window < 1 || !InRange(address, count))
        return Fail("Uart Read Err\n");
    if (count == 0)
        return 0;
    if (UartSettle(hUart) < 0) {
        Fail("Uart Write Err\n");
        return 0;
    }
    std::int32_t sent = 0, got = 0, taken = 0; // requests sent, words stored, replies taken
    std::uint32_t held = 0;
    while (taken < count) {
        for (; sent < count && sent - taken < window; ++sent)
            if (Request(address + 4u * static_cast<std::uint32_t>(sent)) < 0) {
                if (sent > taken)
                    UartExpectLate();
                return got;
            }
        std::uint32_t word = 0;
        if (Reply(address + 4u * static_cast<std::uint32_t>(taken), &word) < 0)
            return got;
        if (got < taken)
            values[got++] = held;
        ++taken;
        if (sent > taken)
            held = word;
        else
            values[got++] = word;
    }
    UartAnswered();
    return count;
}

// Hands the port WRITES_AT_ONCE records a call; the count of whole records
// handed to it.
std::int32_t WriteBlock(std::uint32_t address, const std::uint32_t *values, std::int32_t count)
{
    if ((values == NULL && count > 0) || count < 0 || !InRange(address, count))
        return Fail("Uart Write Err\n");
    MemoryCommand cmd[WRITES_AT_ONCE];
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t n = count - done < WRITES_AT_ONCE ? count - done : WRITES_AT_ONCE;
        for (std::int32_t i = 0; i < n; ++i)
            cmd[i] = {CMD_WRITE, address + 4u * static_cast<std::uint32_t>(done + i),
                      values[done + i]};
        std::int32_t sent = 0;
        if (UartWriteCounted(hUart, cmd, n * RECORD_SIZE, &sent) < 0) {
            Fail("Uart Write Err\n");
            return done + sent / RECORD_SIZE;
        }
        done += n;
    }
    return count;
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

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL ReadMemoryBlock(std::uint32_t address,
                                                                  std::uint32_t *values,
                                                                  std::int32_t count,
                                                                  std::int32_t window)
{
    LockCalls();
    UartClearLine();
    const std::int32_t result = ReadBlock(address, values, count, window);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL WriteMemoryBlock(std::uint32_t address,
                                                                   const std::uint32_t *values,
                                                                   std::int32_t count)
{
    LockCalls();
    UartClearLine();
    const std::int32_t result = WriteBlock(address, values, count);
    UnlockCalls();
    return result;
}
