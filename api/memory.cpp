// The memory commands: one 12-byte record to the target, and for a read one
// 12-byte record back.
#include "api/lock.h"
#include "protocol/record.h"
#include "api/result.h"
#include "api/uartmem.h"
#include "serial/uart.h"
#include "serial/window.h"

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
// after any earlier failure; the failure's line and false when not.
bool Settle()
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

// The line of a reply that failed, as it failed.
void ReplyFailure(UartReply how)
{
    switch (how) {
    case UART_REPLY_OK:
        break;
    case UART_REPLY_MISS:
        CallFailed(UARTMEM_MISS, "Memory Miss\n");
        break;
    case UART_REPLY_CALL_FAILED:
        CallFailed(UARTMEM_READ_FAILED, "Uart Read Err\n");
        break;
    case UART_REPLY_LATE:
        CallFailed(UARTMEM_NO_REPLY, "Uart Read Err\n");
        break;
    case UART_REPLY_LINE_ERROR:
        CallFailed(UARTMEM_LINE_ERROR, "Uart Read Err\n");
        break;
    }
}

// Takes the reply to the request for address into *value; its line on
// failure, and how it came.
UartReply Reply(std::uint32_t address, std::uint32_t *value)
{
    const UartReply reply = UartTakeReply(address, value);
    ReplyFailure(reply);
    return reply;
}

// At the end of a call's reads: true when the driver saw no line error
// while they came (else any word may hold a wrong byte), else its line and
// false.
bool CheckLine()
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
    if (!Settle())
        return -1;
    std::uint32_t word = 0;
    if (!Request(address))
        return CallFailed(UARTMEM_WRITE_FAILED, "Uart Write Err\n");
    if (Reply(address, &word) != UART_REPLY_OK || !CheckLine())
        return -1;
    *value = word;
    return 0;
}

// Whether count words from address stay below 2^32.
bool InRange(std::uint32_t address, std::int32_t count)
{
    return count <= 0 ||
           address + std::uint64_t{4} * static_cast<std::uint64_t>(count - 1) <= 0xFFFFFFFFu;
}

// The count a read of many gives after a reply failed: the words stored,
// but none once the driver saw a line error while they came, since any of
// them may hold a wrong byte and the driver doesn't say which.
std::int32_t CountAfterFailure(std::int32_t got, UartReply how)
{
    ReplyFailure(how);
    return how == UART_REPLY_LINE_ERROR ? 0 : got;
}

// A request could not be sent: the line error, if the driver saw one, is
// the call's failure rather than the write's.
std::int32_t CountAfterSendFailure(std::int32_t got)
{
    if (got > 0 && !CheckLine())
        return 0;
    CallFailed(UARTMEM_WRITE_FAILED, "Uart Write Err\n");
    return got;
}

// All taken: the count, unless the driver saw a line error meanwhile.
std::int32_t CountAfterLineCheck(std::int32_t count)
{
    return CheckLine() ? count : 0;
}

// Takes the call's next outcomes from the window into out[*got...]; the
// count to end the call with when one failed, else -1. A word is stored
// only once the reply behind it (in flight or still to be asked for)
// checks out, or it is the call's last (the window engine's rule).
std::int32_t TakeWords(std::uint32_t *out, std::int32_t *got, bool more, std::int32_t unit)
{
    WindowReply replies[2];
    const std::int32_t n = WindowTake(replies, 2, WINDOW_WAIT_ONE, more);
    for (std::int32_t i = 0; i < n; ++i) {
        if (replies[i].how != UART_REPLY_OK)
            return CountAfterFailure(*got * unit, replies[i].how);
        out[(*got)++] = replies[i].whole.data;
    }
    return -1;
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
    if (!Settle())
        return 0;
    WindowStart(WindowRules{window, false, false});
    std::int32_t sent = 0, got = 0;
    while (got < count) {
        for (; sent < count && WindowRoom() > 0; ++sent)
            WindowAdd(0, MemoryCommand{UARTMEM_CMD_READ, AddressAt(at, sent), 0});
        if (WindowSend() < 0)
            return CountAfterSendFailure(got);
        const std::int32_t failed = TakeWords(values, &got, sent < count, 1);
        if (failed >= 0)
            return failed;
    }
    return CountAfterLineCheck(count);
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

// A group's write records and the read request for its last word, added
// to the window and sent in one call; whether they went.
bool SendGroup(std::uint32_t address, const std::uint32_t *values, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i)
        WindowAdd(0, MemoryCommand{UARTMEM_CMD_WRITE, address + 4u * static_cast<std::uint32_t>(i),
                                   values[i]});
    WindowAdd(0,
              MemoryCommand{UARTMEM_CMD_READ, address + 4u * static_cast<std::uint32_t>(n - 1), 0});
    return WindowSend() == 0;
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
    if (!Settle())
        return 0;
    WindowStart(WindowRules{window, false, false});
    const std::int32_t groups = (count + WRITES_AT_ONCE - 1) / WRITES_AT_ONCE;
    std::int32_t sent = 0, got = 0;
    while (got < groups) {
        for (; sent < groups && WindowRoom() > 0; ++sent)
            if (!SendGroup(GroupAddress(address, sent), values + sent * WRITES_AT_ONCE,
                           GroupSize(count, sent)))
                return CountAfterSendFailure(got * WRITES_AT_ONCE);
        const std::int32_t failed = TakeWords(readBacks, &got, sent < groups, WRITES_AT_ONCE);
        if (failed >= 0)
            return failed;
    }
    return CountAfterLineCheck(count);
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

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL
WriteMemoryBlockReadBack(std::uint32_t address, const std::uint32_t *values, std::int32_t count,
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
