// The serial port layer: the library's one port handle, opening and clearing
// a port, and transfers that move an exact number of bytes.
#ifndef UARTMEM_SERIAL_UART_H
#define UARTMEM_SERIAL_UART_H

#include <cstdint>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include "platform/wincomm.h"
#endif

// A transfer fails when the port moves no byte for this long.
constexpr DWORD UART_TIMEOUT_MS = 1000;

// NULL: no port. INVALID_HANDLE_VALUE: the last open failed. Else: open.
extern HANDLE hUart;

// Opens \\.\portName with the given line settings and stores the result in
// hUart. 0 once the device is open, -1 (with its "Open ..." line) otherwise.
std::int32_t UartOpen(const char *portName, std::int32_t baudRate, std::int32_t byteSize,
                      std::int32_t parity, std::int32_t stopBits);

// Ends pending transfers and empties both queues; gives PurgeComm's result.
BOOL UartPurge(HANDLE handle);

// Move exactly length bytes; 0 when all have moved, -1 otherwise. Silent.
std::int32_t UartRead(HANDLE handle, void *buffer, std::int32_t length);
std::int32_t UartWrite(HANDLE handle, const void *buffer, std::int32_t length);

#endif
