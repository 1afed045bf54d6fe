// The port's timing state, and the only code that changes it. The serial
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
//   openedNs      when the port was opened and its input emptied.
//   firstQuietMs  how long the line must have been quiet before the first
//                 record after the open goes: records a host that died left
//                 queued have drained and the target has dropped any part
//                 record by then; 0 once something has been sent.
//   staleMayCome  no reply has been taken or failed since the open: one for
//                 another address may be a dead host's, still draining.
#include "serial/timing.h"

#include <cstring>

namespace {

struct Timing {
    std::uint64_t nanosPerByte;
    std::uint64_t drainedAtNs;
    DWORD boundMs;
    unsigned char torn[UARTMEM_RECORD_SIZE];
    std::int32_t tornLength;
    std::int32_t inFlight;
    std::uint64_t answersByNs;
    bool expectLate;
    std::uint64_t openedNs;
    DWORD firstQuietMs;
    bool staleMayCome;
};

Timing timing = {};

} // namespace

std::uint64_t UartNowNs()
{
    return static_cast<std::uint64_t>(GetTickCount64()) * NS_PER_MS;
}

void TimingReset()
{
    timing = Timing{};
}

void TimingClosed()
{
    if (timing.inFlight > 0)
        TimingReadFailed();
    const bool expectLate = timing.expectLate;
    const std::uint64_t answersBy = timing.answersByNs;
    timing = Timing{};
    timing.expectLate = expectLate;
    timing.answersByNs = answersBy;
}

void TimingOpened(std::uint64_t nanosPerByte, DWORD boundMs, DWORD firstQuietMs)
{
    timing.nanosPerByte = nanosPerByte;
    timing.boundMs = boundMs;
    timing.openedNs = UartNowNs();
    timing.firstQuietMs = firstQuietMs;
    timing.staleMayCome = true;
}

void TimingStaleGone()
{
    timing.staleMayCome = false;
}

bool TimingStaleMayCome()
{
    // With more of ours in flight, a reply for another address may be ours.
    return timing.staleMayCome && timing.inFlight == 1;
}

DWORD TimingFirstRecordQuiet(std::uint64_t *sinceNs)
{
    *sinceNs = timing.openedNs;
    const DWORD ms = timing.firstQuietMs;
    timing.firstQuietMs = 0;
    return ms;
}

std::uint64_t TimingNanosPerByte()
{
    return timing.nanosPerByte;
}

DWORD TimingBoundMs()
{
    return timing.boundMs;
}

void TimingBoundSet(DWORD ms)
{
    timing.boundMs = ms;
}

void TimingQueued(std::uint64_t startNs, std::int32_t bytes, std::int32_t requests)
{
    if (timing.drainedAtNs < startNs)
        timing.drainedAtNs = startNs;
    timing.drainedAtNs += timing.nanosPerByte * static_cast<std::uint64_t>(bytes);
    timing.inFlight += requests;
}

std::int32_t TimingInFlight()
{
    return timing.inFlight;
}

std::uint64_t TimingReplyAwaited()
{
    std::uint64_t start = UartNowNs();
    if (start < timing.drainedAtNs)
        start = timing.drainedAtNs;
    timing.answersByNs = start + UART_TIMEOUT_MS * NS_PER_MS;
    return timing.answersByNs;
}

void TimingReplyTaken()
{
    timing.staleMayCome = false;
    if (timing.inFlight > 0)
        --timing.inFlight;
    if (timing.inFlight > 0)
        return;
    const std::uint64_t now = UartNowNs();
    if (timing.drainedAtNs > now)
        timing.drainedAtNs = now;
    timing.answersByNs = now;
}

void TimingReadFailed()
{
    timing.staleMayCome = false;
    timing.expectLate = true;
    timing.inFlight = 0;
    const std::uint64_t due = timing.drainedAtNs + UART_TIMEOUT_MS * NS_PER_MS;
    if (timing.answersByNs < due)
        timing.answersByNs = due;
}

bool TimingQuietNeeded(std::uint64_t *lastRoundNs)
{
    if (timing.inFlight > 0)
        TimingReadFailed();
    *lastRoundNs = timing.answersByNs;
    return timing.expectLate;
}

void TimingQuiet()
{
    timing.expectLate = false;
}

void TimingKeepTorn(const unsigned char *rest, std::int32_t length)
{
    std::memmove(timing.torn, rest, static_cast<std::size_t>(length));
    timing.tornLength = length;
}

std::int32_t TimingTorn(const unsigned char **rest)
{
    *rest = timing.torn;
    return timing.tornLength;
}
