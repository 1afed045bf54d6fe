// Beginning and ending the one connection.
#include "api/uartmem.h"
#include "serial/uart.h"

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL OpenConnection(void * /*reserved*/,
                                                                const char *portName)
{
    // Opening again closes the port held so far, so no handle leaks and the
    // same port can be opened again.
    CloseConnection();
    if (UartOpen(portName, 115200, 8, NOPARITY, ONESTOPBIT) < 0)
        return -1;
    UartPurge(hUart);
    return 0;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL CloseConnection(void)
{
    if (hUart == NULL || hUart == INVALID_HANDLE_VALUE) {
        hUart = NULL;
        return 0;
    }
    const BOOL closed = CloseHandle(hUart);
    hUart = NULL; // whatever the close gave: never use a closed handle
    return closed;
}
