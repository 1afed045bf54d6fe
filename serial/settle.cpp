// Keeping replies in step: records carry no delimiter, so the only defence
// against a stale reply is that nothing is waiting when a request goes out.
#include "serial/line.h"

namespace {

// Discards what arrives until nothing has come for UART_QUIET_MS (each round
// empties the queue and then looks whether anything came), or until
// UART_QUIET_LIMIT_MS have passed.
void WaitForQuiet(HANDLE handle)
{
    for (DWORD waited = 0; waited < UART_QUIET_LIMIT_MS; waited += UART_QUIET_MS) {
        PurgeComm(handle, PURGE_RXCLEAR);
        Sleep(UART_QUIET_MS);
        DWORD errors = 0;
        COMSTAT status;
        if (!ClearCommError(handle, &errors, &status) || status.cbInQue == 0)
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
