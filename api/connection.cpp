// Beginning and ending the one connection.
#include "api/connection.h"
#include "api/lock.h"
#include "api/result.h"
#include "api/uartmem.h"
#include "serial/uart.h"

namespace {

std::int32_t Close()
{
    if (hUart == NULL || hUart == INVALID_HANDLE_VALUE) {
        hUart = NULL;
        return 0;
    }
    // Whoever opens the port next finds the target counting records in step.
    UartFinishRecord(hUart);
    const BOOL closed = CloseHandle(hUart);
    hUart = NULL; // whatever the close gave: never use a closed handle
    UartForgetLine();
    return closed;
}

constexpr std::int32_t DEFAULT_BAUD = 115200;

std::int32_t Open(const char *portName, std::int32_t baudRate, bool rateMustTake)
{
    // Opening again closes the port held so far, so no handle leaks and the
    // same port can be opened again.
    Close();
    if (UartOpen(portName, baudRate, 8, NOPARITY, ONESTOPBIT, rateMustTake) < 0) {
        SetResult(portName == NULL ? UARTMEM_BAD_ARGUMENT : UARTMEM_OPEN_FAILED,
                  static_cast<std::int32_t>(UartOpenError()));
        return -1;
    }
    UartPurge(hUart);
    return 0;
}

} // namespace

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL OpenConnection(void * /*reserved*/,
                                                                const char *portName)
{
    LockCalls();
    BeginCall();
    const std::int32_t result = Open(portName, DEFAULT_BAUD, false);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL OpenConnectionEx(void * /*reserved*/,
                                                                  const char *portName,
                                                                  std::int32_t baudRate)
{
    LockCalls();
    BeginCall();
    const std::int32_t result = Open(portName, baudRate, true);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL CloseConnection(void)
{
    LockCalls();
    BeginCall();
    const bool open = UartIsOpen();
    const std::int32_t result = Close();
    // A close that fails may have lost what was still on its way out.
    if (!open || result == 0)
        SetResult(open ? UARTMEM_WRITE_FAILED : UARTMEM_NOT_OPEN);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL GetLastResult(std::int32_t *osError)
{
    LockCalls();
    const std::int32_t result = LastResult(osError);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API const char *UARTMEM_CALL GetLastMessage(void)
{
    LockCalls();
    const char *line = UartLastLine();
    UnlockCalls();
    return line;
}

void CloseOnUnload()
{
    if (!TryLockCalls())
        return;
    Close();
    UnlockCalls();
}
