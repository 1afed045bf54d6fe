// Whole-buffer transfers: a single ReadFile or WriteFile may move fewer bytes
// than asked, so the call is repeated until every byte has moved or the
// record's bound has passed.
#include "serial/timing.h"

#include <cstring>

namespace {

// Why Move failed.
constexpr std::int32_t LATE = -1;        // not all moved within the bound
constexpr std::int32_t CALL_FAILED = -2; // the system call itself failed

// A call's bound, set on the port only when it differs from the one set by
// more than a tick of the system's clock, so that the usual record costs no
// extra call. A port that refuses keeps its old bound; the loop still ends
// at the deadline.
void BoundCall(DWORD ms)
{
    constexpr DWORD TICK_MS = 16;
    if (!UartIsOpen())
        return; // no port: the call itself fails
    const DWORD set = TimingBoundMs();
    if (ms + TICK_MS >= set && ms <= set + TICK_MS)
        return;
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    timeouts.ReadTotalTimeoutConstant = ms;
    timeouts.WriteTotalTimeoutConstant = ms;
    if (PortSetTimeouts(&timeouts))
        TimingBoundSet(ms);
}

// Moves length bytes, all of them before deadlineNs, and counts them in
// *moved.
std::int32_t Move(unsigned char *pos, std::int32_t length, bool reading, std::uint64_t deadlineNs,
                  std::int32_t *moved)
{
    std::int32_t remaining = length;
    do {
        const std::uint64_t now = UartNowNs();
        if (remaining > 0 && now >= deadlineNs)
            return LATE;
        const std::uint64_t leftMs = remaining > 0 ? (deadlineNs - now + NS_PER_MS - 1) / NS_PER_MS : 0;
        if (remaining > 0)
            BoundCall(static_cast<DWORD>(leftMs));
        DWORD BytesMoved = 0;
        const DWORD count = static_cast<DWORD>(remaining);
        const BOOL ok = reading ? PortRead(pos, count, &BytesMoved)
                                : PortWrite(pos, count, &BytesMoved);
        if (!ok || BytesMoved > count) {
            // A line error (a framing error, a break from a resetting board)
            // must not hold back the next transfer.
            DWORD errors = 0;
            PortClearError(&errors, NULL);
            return CALL_FAILED;
        }
        // A call that moved nothing for its whole bound: the target has gone
        // quiet or the line is stalled.
        if (BytesMoved == 0 && remaining > 0)
            return LATE;
        remaining -= static_cast<std::int32_t>(BytesMoved);
        *moved += static_cast<std::int32_t>(BytesMoved);
        pos += BytesMoved;
    } while (remaining > 0);
    return 0;
}

// Read requests begun among the first `sent` bytes of records that start
// `offset` bytes into their first record (a torn record's rest has no code).
std::int32_t RequestsBegun(const unsigned char *bytes, std::int32_t sent, std::int32_t offset)
{
    std::int32_t requests = 0;
    for (std::int32_t at = offset == 0 ? 0 : UARTMEM_RECORD_SIZE - offset; at < sent;
         at += UARTMEM_RECORD_SIZE) {
        std::uint32_t code;
        std::memcpy(&code, bytes + at, sizeof code);
        requests += code == UARTMEM_CMD_READ;
    }
    return requests;
}

// Sends bytes, the first lying `offset` bytes into its record, within the
// bound from now; records after the first start as the line takes those
// before them. Keeps what a failure left unsent of the record it tore.
std::int32_t Send(const unsigned char *bytes, std::int32_t length, std::int32_t offset,
                  std::int32_t *sent)
{
    UartFirstRecordQuiet();
    const std::uint64_t start = UartNowNs();
    const std::int32_t later = length > UARTMEM_RECORD_SIZE ? length - UARTMEM_RECORD_SIZE : 0;
    const std::uint64_t deadline = start + UART_TIMEOUT_MS * NS_PER_MS +
                                   TimingNanosPerByte() * static_cast<std::uint64_t>(later);
    // WriteFile only reads from the buffer; the shared loop takes it non-const.
    const std::int32_t result =
        Move(const_cast<unsigned char *>(bytes), length, false, deadline, sent);
    TimingQueued(start, *sent, RequestsBegun(bytes, *sent, offset));
    const std::int32_t intoRecord = (offset + *sent) % UARTMEM_RECORD_SIZE;
    std::int32_t rest = intoRecord == 0 || result == 0 ? 0 : UARTMEM_RECORD_SIZE - intoRecord;
    if (rest > length - *sent)
        rest = length - *sent;
    TimingKeepTorn(bytes + *sent, rest);
    return result == 0 ? 0 : -1;
}

} // namespace

std::int32_t UartSend(const void *records, std::int32_t length, std::int32_t *sent)
{
    std::int32_t none = 0;
    if (sent == nullptr)
        sent = &none;
    *sent = 0;
    if (records == NULL || length < 0)
        return -1;
    if (UartFinishRecord() < 0)
        return -1;
    return Send(static_cast<const unsigned char *>(records), length, 0, sent);
}

namespace {

// Whether a reply whole and in step answers another host's request: one
// that died with reads queued, which the target is still serving (they are
// ahead of ours on the line). Only until the open's first reply is taken,
// with no other request of ours in flight, and only for an aligned address
// (the only kind a target answers), so bytes out of step still fail the read.
bool StaleReply(std::int32_t moved, const MemoryCommand &reply, std::uint32_t address)
{
    return moved == 0 && reply.address != address && (reply.address & 3u) == 0 &&
           TimingStaleMayCome();
}

} // namespace

UartReply UartTakeReply(std::uint32_t address, std::uint32_t *word, MemoryCommand *whole)
{
    MemoryCommand reply;
    std::int32_t received = 0;
    const std::uint64_t bound = TimingReplyAwaited();
    std::uint64_t until = bound;
    std::int32_t moved;
    for (;;) {
        received = 0;
        moved = Move(reinterpret_cast<unsigned char *>(&reply), UARTMEM_RECORD_SIZE, true, until,
                     &received);
        if (!StaleReply(moved, reply, address))
            break;
        // What that host left queued is ahead of our request: its reply is
        // due a bound after the last of theirs, two seconds more at most.
        const std::uint64_t later = UartNowNs() + UART_TIMEOUT_MS * NS_PER_MS;
        const std::uint64_t most = bound + UART_FIRST_QUIET_LIMIT_MS * NS_PER_MS;
        until = later < most ? later : most;
    }
    if (moved == CALL_FAILED) {
        TimingReadFailed();
        return UART_REPLY_CALL_FAILED;
    }
    if (moved == 0 && whole != nullptr)
        *whole = reply;
    // A byte lost or garbled on the line shows as a reply late or out of
    // step; the driver may know why.
    if (moved < 0 || reply.address != address) {
        TimingReadFailed();
        return UartCheckLine() == UART_REPLY_LINE_ERROR ? UART_REPLY_LINE_ERROR
               : moved < 0                              ? UART_REPLY_LATE
                                                        : UART_REPLY_MISS;
    }
    TimingReplyTaken();
    *word = reply.data;
    return UART_REPLY_OK;
}

std::int32_t UartFinishRecord()
{
    const unsigned char *rest = nullptr;
    const std::int32_t length = TimingTorn(&rest);
    if (length == 0)
        return 0;
    // Sent from a copy: a failure keeps what is still left over the state's own.
    unsigned char torn[UARTMEM_RECORD_SIZE];
    std::memcpy(torn, rest, static_cast<std::size_t>(length));
    std::int32_t sent = 0;
    const std::int32_t result = Send(torn, length, UARTMEM_RECORD_SIZE - length, &sent);
    if (result == 0)
        TimingKeepTorn(torn, 0);
    return result;
}

bool UartRecordTorn()
{
    const unsigned char *rest = nullptr;
    return TimingTorn(&rest) > 0;
}
