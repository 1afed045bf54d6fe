// The line's timing state, and the only code that changes it. The serial
// layer's transfers say what happened through the steps below; nothing above
// the serial layer sees the state.
//
//   nanosPerByte  a character's time on the line at the open rate, 0 if
//                 unknown: bytes handed to the port leave no faster.
//   drainedAtNs   when everything handed to the port so far has left it.
//   boundMs       the ReadFile/WriteFile bound now set on the port, so that
//                 a record whose bound is the same costs no extra call.
//   torn          the rest of a record a failed write tore: sent before
//                 anything else, so the target's count of 12 bytes a record
//                 never slips.
//   inFlight      read requests begun whose replies haven't been taken.
//   answersByNs   when the last reply awaited must have come.
//   expectLate    a reply may still come: a read failed, or requests were
//                 left in flight; the next read lets the line go quiet first.
//   firstRecordNs when the first record after the open may go: the target
//                 has dropped any part record from before by then; 0 once
//                 something has been sent.
#include "serial/line.h"

#include <cstring>

namespace {

struct Line {
    std::uint64_t nanosPerByte;
    std::uint64_t drainedAtNs;
    DWORD boundMs;
    unsigned char torn[UARTMEM_RECORD_SIZE];
    std::int32_t tornLength;
    std::int32_t inFlight;
    std::uint64_t answersByNs;
    bool expectLate;
    std::uint64_t firstRecordNs;
};

Line line = {};

} // namespace

std::uint64_t UartNowNs()
{
    return static_cast<std::uint64_t>(GetTickCount64()) * NS_PER_MS;
}

void LineReset()
{
    line = Line{};
}

void LineClosed()
{
    if (line.inFlight > 0)
        LineReadFailed();
    const bool expectLate = line.expectLate;
    const std::uint64_t answersBy = line.answersByNs;
    line = Line{};
    line.expectLate = expectLate;
    line.answersByNs = answersBy;
}

void LineOpened(std::uint64_t nanosPerByte, DWORD boundMs, std::uint64_t firstRecordNs)
{
    line.nanosPerByte = nanosPerByte;
    line.boundMs = boundMs;
    line.firstRecordNs = firstRecordNs;
}

DWORD LineFirstRecordWaitMs()
{
    const std::uint64_t now = UartNowNs();
    const std::uint64_t at = line.firstRecordNs;
    line.firstRecordNs = 0;
    return at > now ? static_cast<DWORD>((at - now + NS_PER_MS - 1) / NS_PER_MS) : 0;
}

std::uint64_t LineNanosPerByte()
{
    return line.nanosPerByte;
}

DWORD LineBoundMs()
{
    return line.boundMs;
}

void LineBoundSet(DWORD ms)
{
    line.boundMs = ms;
}

void LineQueued(std::uint64_t startNs, std::int32_t bytes, std::int32_t requests)
{
    if (line.drainedAtNs < startNs)
        line.drainedAtNs = startNs;
    line.drainedAtNs += line.nanosPerByte * static_cast<std::uint64_t>(bytes);
    line.inFlight += requests;
}

std::uint64_t LineReplyAwaited()
{
    std::uint64_t start = UartNowNs();
    if (start < line.drainedAtNs)
        start = line.drainedAtNs;
    line.answersByNs = start + UART_TIMEOUT_MS * NS_PER_MS;
    return line.answersByNs;
}

void LineReplyTaken()
{
    if (line.inFlight > 0)
        --line.inFlight;
    if (line.inFlight > 0)
        return;
    const std::uint64_t now = UartNowNs();
    if (line.drainedAtNs > now)
        line.drainedAtNs = now;
    line.answersByNs = now;
}

void LineReadFailed()
{
    line.expectLate = true;
    line.inFlight = 0;
    const std::uint64_t due = line.drainedAtNs + UART_TIMEOUT_MS * NS_PER_MS;
    if (line.answersByNs < due)
        line.answersByNs = due;
}

bool LineQuietNeeded(std::uint64_t *lastRoundNs)
{
    if (line.inFlight > 0)
        LineReadFailed();
    *lastRoundNs = line.answersByNs;
    return line.expectLate;
}

void LineQuiet()
{
    line.expectLate = false;
}

void LineKeepTorn(const unsigned char *rest, std::int32_t length)
{
    std::memmove(line.torn, rest, static_cast<std::size_t>(length));
    line.tornLength = length;
}

std::int32_t LineTorn(const unsigned char **rest)
{
    *rest = line.torn;
    return line.tornLength;
}
