// Whole-buffer transfers: a single ReadFile or WriteFile may move fewer bytes
// than asked, so the call is repeated until every byte has moved or the
// record's bound has passed.
#include "serial/line.h"

#include <cstring>

UartLine uartLine = {};

namespace {

// A call's bound, set on the port only when it differs from the one set by
// more than a tick of the system's clock, so that the usual record costs no
// extra call. A port that refuses keeps its old bound; the loop still ends
// at the deadline.
void BoundCall(HANDLE handle, DWORD ms)
{
    constexpr DWORD TICK_MS = 16;
    if (handle == NULL || handle == INVALID_HANDLE_VALUE)
        return; // no port: the call itself fails
    const DWORD set = uartLine.timeoutMs;
    if (ms + TICK_MS >= set && ms <= set + TICK_MS)
        return;
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    timeouts.ReadTotalTimeoutConstant = ms;
    timeouts.WriteTotalTimeoutConstant = ms;
    if (SetCommTimeouts(handle, &timeouts))
        uartLine.timeoutMs = ms;
}

// Moves length bytes, all of them before deadlineNs, and counts them in
// *moved.
std::int32_t Move(HANDLE handle, unsigned char *pos, std::int32_t length, bool reading,
                  std::uint64_t deadlineNs, std::int32_t *moved)
{
    std::int32_t remaining = length;
    do {
        const std::uint64_t now = UartNowNs();
        if (remaining > 0 && now >= deadlineNs)
            return UART_LATE;
        const std::uint64_t leftMs = remaining > 0 ? (deadlineNs - now + NS_PER_MS - 1) / NS_PER_MS : 0;
        if (remaining > 0)
            BoundCall(handle, static_cast<DWORD>(leftMs));
        DWORD BytesMoved = 0;
        const DWORD count = static_cast<DWORD>(remaining);
        const BOOL ok = reading ? ReadFile(handle, pos, count, &BytesMoved, NULL)
                                : WriteFile(handle, pos, count, &BytesMoved, NULL);
        if (!ok || BytesMoved > count) {
            // A line error (a framing error, a break from a resetting board)
            // must not hold back the next transfer.
            DWORD errors = 0;
            ClearCommError(handle, &errors, NULL);
            return UART_CALL_FAILED;
        }
        // A call that moved nothing for its whole bound: the target has gone
        // quiet or the line is stalled.
        if (BytesMoved == 0 && remaining > 0)
            return UART_LATE;
        remaining -= static_cast<std::int32_t>(BytesMoved);
        *moved += static_cast<std::int32_t>(BytesMoved);
        pos += BytesMoved;
    } while (remaining > 0);
    return 0;
}

// Bytes handed to the port leave it at the line's rate, after those before.
void Queued(std::uint64_t startNs, std::int32_t bytes)
{
    if (uartLine.drainedAtNs < startNs)
        uartLine.drainedAtNs = startNs;
    uartLine.drainedAtNs += uartLine.nanosPerByte * static_cast<std::uint64_t>(bytes);
}

// Sends bytes within the bound from now; records after the first start as
// the line takes those before them.
std::int32_t Send(HANDLE handle, const unsigned char *bytes, std::int32_t length,
                  std::int32_t *sent)
{
    const std::uint64_t start = UartNowNs();
    const std::int32_t later = length > UART_RECORD_SIZE ? length - UART_RECORD_SIZE : 0;
    const std::uint64_t deadline = start + UART_TIMEOUT_MS * NS_PER_MS +
                                   uartLine.nanosPerByte * static_cast<std::uint64_t>(later);
    // WriteFile only reads from the buffer; the shared loop takes it non-const.
    const std::int32_t result =
        Move(handle, const_cast<unsigned char *>(bytes), length, false, deadline, sent);
    Queued(start, *sent);
    return result;
}

// Keeps what a failed write left unsent of the record it tore; bytes[0] lay
// `offset` bytes into its record.
void KeepTorn(const unsigned char *bytes, std::int32_t length, std::int32_t sent,
              std::int32_t offset)
{
    const std::int32_t intoRecord = (offset + sent) % UART_RECORD_SIZE;
    std::int32_t rest = intoRecord == 0 ? 0 : UART_RECORD_SIZE - intoRecord;
    if (rest > length - sent)
        rest = length - sent;
    std::memmove(uartLine.torn, bytes + sent, static_cast<std::size_t>(rest));
    uartLine.tornLength = rest;
}

} // namespace

std::uint64_t UartNowNs()
{
    return static_cast<std::uint64_t>(GetTickCount64()) * NS_PER_MS;
}

std::int32_t UartRead(HANDLE handle, void *buffer, std::int32_t length)
{
    if (buffer == NULL || length < 0)
        return -1;
    // The reply's bound starts once everything handed to the port before it,
    // its request included, has left at the line's rate.
    std::uint64_t start = UartNowNs();
    if (start < uartLine.drainedAtNs)
        start = uartLine.drainedAtNs;
    uartLine.answersByNs = start + UART_TIMEOUT_MS * NS_PER_MS;
    std::int32_t received = 0;
    return Move(handle, static_cast<unsigned char *>(buffer), length, true,
                uartLine.answersByNs, &received);
}

std::int32_t UartWrite(HANDLE handle, const void *buffer, std::int32_t length)
{
    std::int32_t sent = 0;
    return UartWriteCounted(handle, buffer, length, &sent);
}

std::int32_t UartWriteCounted(HANDLE handle, const void *buffer, std::int32_t length,
                              std::int32_t *sent)
{
    *sent = 0;
    if (buffer == NULL || length < 0)
        return -1;
    if (UartFinishRecord(handle) < 0)
        return -1;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    if (Send(handle, bytes, length, sent) == 0)
        return 0;
    KeepTorn(bytes, length, *sent, 0);
    return -1;
}

std::int32_t UartFinishRecord(HANDLE handle)
{
    if (uartLine.tornLength == 0)
        return 0;
    std::int32_t sent = 0;
    const std::int32_t result = Send(handle, uartLine.torn, uartLine.tornLength, &sent);
    KeepTorn(uartLine.torn, uartLine.tornLength, sent, UART_RECORD_SIZE - uartLine.tornLength);
    // The record completed may have been a read request, answered in time
    // from now on.
    if (result == 0)
        uartLine.answersByNs = uartLine.drainedAtNs + UART_TIMEOUT_MS * NS_PER_MS;
    return result;
}

bool UartRecordTorn()
{
    return uartLine.tornLength > 0;
}

void UartForgetLine()
{
    const bool expectLate = uartLine.expectLate;
    const std::uint64_t answersBy = uartLine.answersByNs;
    uartLine = UartLine{};
    uartLine.expectLate = expectLate;
    uartLine.answersByNs = answersBy;
}
