// Keeping replies in step: records carry no delimiter, so the only defence
// against a stale reply is that nothing is waiting when a request goes out.
#include "serial/line.h"

namespace {

// Discards what arrives until nothing has come for UART_QUIET_MS (each round
// empties the queue and then looks whether anything came), or until
// UART_QUIET_LIMIT_MS have passed. A torn record completed just now may be a
// read request, whose reply may come as late as any: the guard then lasts
// until its reply's bound and the quiet time after it have passed.
void WaitForQuiet(HANDLE handle)
{
    const std::uint64_t answeredBy =
        uartLine.completedAtNs + (UART_TIMEOUT_MS + UART_QUIET_MS) * NS_PER_MS;
    for (DWORD waited = 0; waited < UART_QUIET_LIMIT_MS; waited += UART_QUIET_MS) {
        PurgeComm(handle, PURGE_RXCLEAR);
        Sleep(UART_QUIET_MS);
        DWORD errors = 0;
        COMSTAT status;
        if (!ClearCommError(handle, &errors, &status))
            return; // the port has gone: the request will say so
        if (status.cbInQue == 0 && UartNowNs() >= answeredBy)
            return;
    }
}

} // namespace

void UartExpectLate()
{
    uartLine.expectLate = true;
}

std::int32_t UartSettle(HANDLE handle)
{
    if (handle == NULL || handle == INVALID_HANDLE_VALUE)
        return 0; // no port: the request itself fails
    if (UartFinishRecord(handle) < 0)
        return -1;
    if (uartLine.expectLate) {
        WaitForQuiet(handle);
        uartLine.expectLate = false;
    }
    // One call: the usual read pays no more for being in step.
    PurgeComm(handle, PURGE_RXCLEAR);
    return 0;
}
