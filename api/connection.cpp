// Beginning and ending the one connection.
#include "api/connection.h"
#include "api/lock.h"
#include "api/message.h"
#include "api/result.h"
#include "api/uartmem.h"
#include "serial/uart.h"

namespace {

constexpr std::int32_t DEFAULT_BAUD = 115200;

std::int32_t Connect(const char *portName, std::int32_t baudRate, bool rateMustTake)
{
    DWORD error = 0;
    if (UartOpen(portName, baudRate, 8, NOPARITY, ONESTOPBIT, rateMustTake, &error) == 0)
        return 0;
    const auto number = static_cast<std::int32_t>(error);
    SetResult(portName == NULL ? UARTMEM_BAD_ARGUMENT : UARTMEM_OPEN_FAILED, number);
    // The device path as it was, or would have been, opened.
    return ReportMessage("Open %s%s Err: %d\n", UartPrefix(portName),
                         portName != NULL ? portName : "(null)", static_cast<int>(number));
}

} // namespace

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL OpenConnection(void * /*reserved*/,
                                                                const char *portName)
{
    LockCalls();
    BeginCall();
    const std::int32_t result = Connect(portName, DEFAULT_BAUD, false);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL OpenConnectionEx(void * /*reserved*/,
                                                                  const char *portName,
                                                                  std::int32_t baudRate)
{
    LockCalls();
    BeginCall();
    const std::int32_t result = Connect(portName, baudRate, true);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL CloseConnection(void)
{
    LockCalls();
    BeginCall();
    const bool open = UartIsOpen();
    const std::int32_t result = UartClose();
    // A close that fails may have lost what was still on its way out.
    if (!open || result == 0)
        SetResult(open ? UARTMEM_WRITE_FAILED : UARTMEM_NOT_OPEN);
    UnlockCalls();
    return result;
}

void CloseOnUnload()
{
    if (!TryLockCalls())
        return;
    UartClose();
    UnlockCalls();
}
