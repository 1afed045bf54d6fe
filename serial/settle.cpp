// Keeping replies in step: records carry no delimiter, so the only defence
// against a stale reply is that nothing is waiting when a request goes out.
#include "serial/received.h"
#include "serial/timing.h"

namespace {

// Discards what has come: what the port holds and what was read ahead.
void DiscardInput()
{
    ReceivedDiscard();
    PortPurge(PURGE_RXCLEAR);
}

// Discards what arrives until the last request's reply can no longer come
// in time and nothing has come for UART_QUIET_MS after that (each round
// empties the queue and then looks whether anything came). A line that
// keeps chattering holds it UART_QUIET_LIMIT_MS more at most.
void WaitForQuiet(std::uint64_t lastRound)
{
    const std::uint64_t quietNs = UART_QUIET_MS * NS_PER_MS;
    for (std::uint64_t now = UartNowNs(); now < lastRound; now = UartNowNs()) {
        DiscardInput();
        const std::uint64_t left = lastRound - now;
        Sleep(left < quietNs ? static_cast<DWORD>((left + NS_PER_MS - 1) / NS_PER_MS)
                             : UART_QUIET_MS);
    }
    for (DWORD chatter = 0; chatter < UART_QUIET_LIMIT_MS; chatter += UART_QUIET_MS) {
        DiscardInput();
        Sleep(UART_QUIET_MS);
        DWORD errors = 0;
        COMSTAT status;
        if (!PortClearError(&errors, &status))
            return; // the port has gone: the request will say so
        if (status.cbInQue == 0)
            return;
    }
}

// Whether nothing has come since the input was last emptied; true too when
// the port has gone (the transfer will say so).
bool NothingCame()
{
    DWORD errors = 0;
    COMSTAT status;
    return !PortClearError(&errors, &status) || status.cbInQue == 0;
}

} // namespace

void UartFirstRecordQuiet()
{
    std::uint64_t since = 0;
    const std::uint64_t gapNs = TimingFirstRecordQuiet(&since) * NS_PER_MS;
    if (gapNs == 0)
        return;
    std::uint64_t quietNs = gapNs;
    const std::uint64_t giveUp = UartNowNs() + UART_FIRST_QUIET_LIMIT_MS * NS_PER_MS;
    // Looks once a gap at most, so the record goes within a gap of the quiet's end.
    for (std::uint64_t now = UartNowNs();; now = UartNowNs()) {
        if (now > since && !NothingCame()) {
            // Something is draining: its replies come between runs of
            // writes, which have none, so the quiet that ends it is longer.
            if (quietNs < UART_QUIET_MS * NS_PER_MS)
                quietNs = UART_QUIET_MS * NS_PER_MS;
            DiscardInput();
            since = now = UartNowNs();
        } else if (now >= since + quietNs) {
            return;
        }
        if (now >= giveUp)
            return;
        std::uint64_t until = since + quietNs < now + gapNs ? since + quietNs : now + gapNs;
        if (until > giveUp)
            until = giveUp;
        Sleep(static_cast<DWORD>((until - now + NS_PER_MS - 1) / NS_PER_MS));
    }
}

void UartForgetOpen()
{
    std::uint64_t since = 0;
    (void)TimingFirstRecordQuiet(&since);
    TimingStaleGone();
}

std::int32_t UartSettle()
{
    if (!UartIsOpen())
        return 0; // no port: the request itself fails
    // Before anything is discarded below: what came since the open tells
    // whether a dead host's records are still draining.
    UartFirstRecordQuiet();
    if (UartFinishRecord() < 0)
        return -1;
    // The last round of quiet may start once the reply's bound has passed.
    std::uint64_t lastRound = 0;
    if (TimingQuietNeeded(&lastRound)) {
        WaitForQuiet(lastRound);
        TimingQuiet();
    }
    // One call: the usual read pays no more for being in step.
    DiscardInput();
    // Line errors count from here: those of bytes just discarded, or of a
    // board's reset while the line was idle, don't fail this call.
    DWORD errors = 0;
    ReceivedLook(&errors, NULL);
    return 0;
}

UartReply UartCheckLine()
{
    constexpr DWORD LINE_ERRORS = CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER | CE_BREAK;
    DWORD errors = 0;
    if (!ReceivedLook(&errors, NULL) || (errors & LINE_ERRORS) == 0)
        return UART_REPLY_OK;
    TimingReadFailed();
    return UART_REPLY_LINE_ERROR;
}
