// The memory commands: one 12-byte record to the target, and for a read one
// 12-byte record back.
#include "api/lock.h"
#include "protocol/record.h"
#include "api/result.h"
#include "api/uartmem.h"
#include "serial/uart.h"

namespace {

// The record goes on the wire as it lies in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "uartmem sends records as they lie in memory: little-endian hosts only"
#endif

// Requests a block write hands the port at a time: one call for many words;
// also the words a loading write reads one back after.
constexpr std::int32_t WRITES_AT_ONCE = UARTMEM_GROUP_WORDS;

// Every command refuses to start without a port, with the line a request
// sent to no port has always given.
std::int32_t NotOpen()
{
    return CallFailed(UARTMEM_NOT_OPEN, "Uart Write Err\n");
}

// Before a call's first request: a port open and the line let go quiet
// after any earlier failure; the failure's line when not.
bool Settled()
{
    if (!UartIsOpen()) {
        NotOpen();
        return false;
    }
    if (UartSettle() < 0) {
        CallFailed(UARTMEM_WRITE_FAILED, "Uart Write Err\n");
        return false;
    }
    return true;
}

// Sends the read request for address; whether it went.
bool Request(std::uint32_t address)
{
    const MemoryCommand cmd = {UARTMEM_CMD_READ, address, 0};
    return UartSend(&cmd, UARTMEM_RECORD_SIZE) == 0;
}

// Takes the reply to the request for address into *value; its line on
// failure, and how it came.
UartReply Reply(std::uint32_t address, std::uint32_t *value)
{
    const UartReply reply = UartTakeReply(address, value);
    switch (reply) {
    case UART_REPLY_OK: break;
    case UART_REPLY_MISS: CallFailed(UARTMEM_MISS, "Memory Miss\n"); break;
    case UART_REPLY_CALL_FAILED: CallFailed(UARTMEM_READ_FAILED, "Uart Read Err\n"); break;
    case UART_REPLY_LATE: CallFailed(UARTMEM_NO_REPLY, "Uart Read Err\n"); break;
    case UART_REPLY_LINE_ERROR: CallFailed(UARTMEM_LINE_ERROR, "Uart Read Err\n"); break;
    }
    return reply;
}

// At the end of a call's reads: whether the driver saw no line error while
// they came (else any word may hold a wrong byte); its line if it did.
bool LineClean()
{
    if (UartCheckLine() == UART_REPLY_OK)
        return true;
    CallFailed(UARTMEM_LINE_ERROR, "Uart Read Err\n");
    return false;
}

std::int32_t Read(std::uint32_t address, std::uint32_t *value)
{
    // Refused before the request goes out, so the line stays in step.
    if (value == NULL)
        return CallFailed(UARTMEM_BAD_ARGUMENT, "Uart Read Err\n");
    if (!Settled())
        return -1;
    std::uint32_t word = 0;
    if (!Request(address))
        return CallFailed(UARTMEM_WRITE_FAILED, "Uart Write Err\n");
    if (Reply(address, &word) != UART_REPLY_OK || !LineClean())
        return -1;
    *value = word;
    return 0;
}

// Whether count words from address stay below 2^32.
bool InRange(std::uint32_t address, std::int32_t count)
{
    return count <= 0 || address + 4ull * static_cast<std::uint64_t>(count - 1) <= 0xFFFFFFFFull;
}

// Replies taken in order behind requests sent ahead of them. A reply short
// of a byte takes the first byte of the reply behind it, and one with a
// stray byte inside leaves its last byte for the reply behind it; either may
// still show the right address: only the next reply, then out of step,
// shows it. So a word with another reply of the call behind it, in flight
// or still to be asked for (at any window, 1 included), is held until that
// reply checks out, and dropped if it doesn't.
struct InFlight {
    std::int32_t sent;  // requests sent
    std::int32_t taken; // replies taken
    std::int32_t got;   // words stored: taken, or one fewer while one is held
    std::uint32_t held;
};

// Takes the next of the call's `replies`, to the request for address,
// storing its word (or the one held before it) in out[flight.got]; its line
// on failure, and how it came.
UartReply TakeReply(InFlight &flight, std::int32_t replies, std::uint32_t address,
                    std::uint32_t *out)
{
    std::uint32_t word = 0;
    const UartReply reply = Reply(address, &word);
    if (reply != UART_REPLY_OK)
        return reply;
    if (flight.got < flight.taken)
        out[flight.got++] = flight.held;
    ++flight.taken;
    if (flight.taken < replies)
        flight.held = word;
    else
        out[flight.got++] = word;
    return UART_REPLY_OK;
}

// What a read of many counts: the words stored, but none once the driver
// saw a line error while they came, since any of them may hold a wrong byte
// and the driver doesn't say which.
std::int32_t ReplyFailed(std::int32_t got, UartReply reply)
{
    return reply == UART_REPLY_LINE_ERROR ? 0 : got;
}

// A request could not be sent: the line error, if the driver saw one, is
// the call's failure rather than the write's.
std::int32_t RequestFailed(std::int32_t got)
{
    if (got > 0 && !LineClean())
        return 0;
    CallFailed(UARTMEM_WRITE_FAILED, "Uart Write Err\n");
    return got;
}

std::int32_t AllRead(std::int32_t count)
{
    return LineClean() ? count : 0;
}

// The words a read of many covers: a run from base, or a list.
struct Addresses {
    std::uint32_t base;
    const std::uint32_t *list; // NULL: base, base + 4, ...
};

std::uint32_t AddressAt(const Addresses &at, std::int32_t i)
{
    return at.list != NULL ? at.list[i] : at.base + 4u * static_cast<std::uint32_t>(i);
}

// Up to window requests in flight, replies taken in order; the count of
// words stored. The arguments have been checked.
std::int32_t ReadWords(const Addresses &at, std::uint32_t *values, std::int32_t count,
                       std::int32_t window)
{
    if (count == 0)
        return 0;
    if (!Settled())
        return 0;
    InFlight flight = {0, 0, 0, 0};
    while (flight.taken < count) {
        for (; flight.sent < count && flight.sent - flight.taken < window; ++flight.sent)
            if (!Request(AddressAt(at, flight.sent)))
                return RequestFailed(flight.got);
        const UartReply reply = TakeReply(flight, count, AddressAt(at, flight.taken), values);
        if (reply != UART_REPLY_OK)
            return ReplyFailed(flight.got, reply);
    }
    return AllRead(count);
}

std::int32_t ReadBlock(std::uint32_t address, std::uint32_t *values, std::int32_t count,
                       std::int32_t window)
{
    if ((values == NULL && count > 0) || count < 0 || window < 1 || !InRange(address, count))
        return CallFailed(UARTMEM_BAD_ARGUMENT, "Uart Read Err\n");
    return ReadWords(Addresses{address, NULL}, values, count, window);
}

std::int32_t ReadList(const std::uint32_t *addresses, std::uint32_t *values, std::int32_t count,
                      std::int32_t window)
{
    if (((addresses == NULL || values == NULL) && count > 0) || count < 0 || window < 1)
        return CallFailed(UARTMEM_BAD_ARGUMENT, "Uart Read Err\n");
    return ReadWords(Addresses{0, addresses}, values, count, window);
}

// The words in group number `group` of count, and where it starts.
std::int32_t GroupSize(std::int32_t count, std::int32_t group)
{
    const std::int32_t left = count - group * WRITES_AT_ONCE;
    return left < WRITES_AT_ONCE ? left : WRITES_AT_ONCE;
}

std::uint32_t GroupAddress(std::uint32_t address, std::int32_t group)
{
    return address + 4u * static_cast<std::uint32_t>(group * WRITES_AT_ONCE);
}

// A group's write records and the read request for its last word, in one
// call; whether they went.
bool SendGroup(std::uint32_t address, const std::uint32_t *values, std::int32_t n)
{
    MemoryCommand cmd[WRITES_AT_ONCE + 1];
    for (std::int32_t i = 0; i < n; ++i)
        cmd[i] = {UARTMEM_CMD_WRITE, address + 4u * static_cast<std::uint32_t>(i), values[i]};
    cmd[n] = {UARTMEM_CMD_READ, address + 4u * static_cast<std::uint32_t>(n - 1), 0};
    return UartSend(cmd, (n + 1) * UARTMEM_RECORD_SIZE) == 0;
}

// Groups of writes, each followed by a read of its last word; up to window
// of those reads in flight while later groups go out. The count of words
// in the groups whose read-back was stored.
std::int32_t WriteBlockReadBack(std::uint32_t address, const std::uint32_t *values,
                                std::int32_t count, std::uint32_t *readBacks, std::int32_t window)
{
    if (((values == NULL || readBacks == NULL) && count > 0) || count < 0 || window < 1 ||
        !InRange(address, count))
        return CallFailed(UARTMEM_BAD_ARGUMENT, "Uart Write Err\n");
    if (count == 0)
        return 0;
    if (!Settled())
        return 0;
    const std::int32_t groups = (count + WRITES_AT_ONCE - 1) / WRITES_AT_ONCE;
    InFlight flight = {0, 0, 0, 0};
    while (flight.taken < groups) {
        for (; flight.sent < groups && flight.sent - flight.taken < window; ++flight.sent)
            if (!SendGroup(GroupAddress(address, flight.sent), values + flight.sent * WRITES_AT_ONCE,
                           GroupSize(count, flight.sent)))
                return RequestFailed(flight.got * WRITES_AT_ONCE);
        const std::uint32_t last = GroupAddress(address, flight.taken) +
                                   4u * static_cast<std::uint32_t>(GroupSize(count, flight.taken) - 1);
        const UartReply reply = TakeReply(flight, groups, last, readBacks);
        if (reply != UART_REPLY_OK)
            return ReplyFailed(flight.got * WRITES_AT_ONCE, reply);
    }
    return AllRead(count);
}

// Hands the port WRITES_AT_ONCE records a call; the count of whole records
// handed to it.
std::int32_t WriteBlock(std::uint32_t address, const std::uint32_t *values, std::int32_t count)
{
    if ((values == NULL && count > 0) || count < 0 || !InRange(address, count))
        return CallFailed(UARTMEM_BAD_ARGUMENT, "Uart Write Err\n");
    if (count > 0 && !UartIsOpen()) {
        NotOpen();
        return 0;
    }
    MemoryCommand cmd[WRITES_AT_ONCE];
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t n = count - done < WRITES_AT_ONCE ? count - done : WRITES_AT_ONCE;
        for (std::int32_t i = 0; i < n; ++i)
            cmd[i] = {UARTMEM_CMD_WRITE, address + 4u * static_cast<std::uint32_t>(done + i),
                      values[done + i]};
        std::int32_t sent = 0;
        if (UartSend(cmd, n * UARTMEM_RECORD_SIZE, &sent) < 0) {
            CallFailed(UARTMEM_WRITE_FAILED, "Uart Write Err\n");
            return done + sent / UARTMEM_RECORD_SIZE;
        }
        done += n;
    }
    return count;
}

std::int32_t Write(std::uint32_t address, std::uint32_t value)
{
    if (!UartIsOpen())
        return NotOpen();
    const MemoryCommand cmd = {UARTMEM_CMD_WRITE, address, value};
    if (UartSend(&cmd, UARTMEM_RECORD_SIZE) < 0)
        return CallFailed(UARTMEM_WRITE_FAILED, "Uart Write Err\n");
    return 0;
}

} // namespace

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL ReadMemory(std::uint32_t address,
                                                             std::uint32_t *value)
{
    LockCalls();
    BeginCall();
    const std::int32_t result = Read(address, value);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL WriteMemory(std::uint32_t address,
                                                              std::uint32_t value)
{
    LockCalls();
    BeginCall();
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
    BeginCall();
    const std::int32_t result = ReadBlock(address, values, count, window);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL ReadMemoryList(const std::uint32_t *addresses,
                                                                 std::uint32_t *values,
                                                                 std::int32_t count,
                                                                 std::int32_t window)
{
    LockCalls();
    BeginCall();
    const std::int32_t result = ReadList(addresses, values, count, window);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL WriteMemoryBlockReadBack(
    std::uint32_t address, const std::uint32_t *values, std::int32_t count,
    std::uint32_t *readBacks, std::int32_t window)
{
    LockCalls();
    BeginCall();
    const std::int32_t result = WriteBlockReadBack(address, values, count, readBacks, window);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL WriteMemoryBlock(std::uint32_t address,
                                                                   const std::uint32_t *values,
                                                                   std::int32_t count)
{
    LockCalls();
    BeginCall();
    const std::int32_t result = WriteBlock(address, values, count);
    UnlockCalls();
    return result;
}
