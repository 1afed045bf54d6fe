// The serial port layer: the library's one port handle, opening and clearing
// a port, transfers that move an exact number of bytes, and the diagnostic
// lines.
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

// The rule for every record, either way: it moves whole within this long of
// its start, or the transfer fails. A record to send starts when it is
// handed to the port; a reply starts when its request has left the host,
// worked out at the line's rate from what was handed to the port since the
// last reply came (a reply shows the line has carried all before it).
constexpr DWORD UART_TIMEOUT_MS = 1000;

// After a read failed, its reply may still come: a reply late, or one that
// stray bytes got ahead of. The next read first lets the line go quiet: it
// discards what arrives until the failed request's reply could no longer
// come in time and then nothing has come for UART_QUIET_MS, or for
// UART_QUIET_LIMIT_MS more on a line that keeps chattering.
constexpr DWORD UART_QUIET_MS = 250;
constexpr DWORD UART_QUIET_LIMIT_MS = 2000;

// The line carries fixed records of this size. A record torn by a failed
// write is completed before anything else is sent, so the target's count of
// 12 bytes a record never slips.
constexpr std::int32_t UART_RECORD_SIZE = 12;

// NULL: no port. INVALID_HANDLE_VALUE: the last open failed. Else: open.
extern HANDLE hUart;

// The slowest rate at which a record still moves within its second.
constexpr std::int32_t UART_MIN_BAUD = 150;

// Whether hUart holds an open port.
bool UartIsOpen();
// The Windows error number the last failed UartOpen printed.
DWORD UartOpenError();

// Opens \\.\portName with the given line settings and stores the result in
// hUart. 0 once the device is open as a port, -1 (with its "Open ..." line)
// otherwise. A port that refuses the settings still opens unless
// settingsMustTake; with it, the port is closed again and the open fails
// with the driver's error (87 when it gives none), as does a rate below
// UART_MIN_BAUD, before anything is opened.
std::int32_t UartOpen(const char *portName, std::int32_t baudRate, std::int32_t byteSize,
                      std::int32_t parity, std::int32_t stopBits, bool settingsMustTake = false);

// Ends pending transfers and empties both queues; gives PurgeComm's result.
BOOL UartPurge(HANDLE handle);

// Why a transfer failed, where the caller tells causes apart: not all moved
// within the bound, or the system call itself failed (the port went away).
constexpr std::int32_t UART_LATE = -1;
constexpr std::int32_t UART_CALL_FAILED = -2;

// Move exactly length bytes; 0 when all have moved, UART_LATE or
// UART_CALL_FAILED otherwise. Silent. A write first completes a torn record.
std::int32_t UartRead(HANDLE handle, void *buffer, std::int32_t length);
std::int32_t UartWrite(HANDLE handle, const void *buffer, std::int32_t length);
// UartWrite for one record or many in one buffer, giving the bytes handed
// to the port in *sent. Records after the first start as the line takes
// those before them, so the bound of many is the one second plus their time
// on the line.
std::int32_t UartWriteCounted(HANDLE handle, const void *buffer, std::int32_t length,
                              std::int32_t *sent);

// Sends what is left of a record torn by a failed write: 0 once nothing is
// left, -1 when it still can't go.
std::int32_t UartFinishRecord(HANDLE handle);
// Whether a failed write left part of a record unsent.
bool UartRecordTorn();

// Before a read request: completes a torn record, lets the line go quiet if
// a reply may be late, and discards the bytes waiting. -1 when a torn record
// can't be completed.
std::int32_t UartSettle(HANDLE handle);
// A reply may still come: the next UartSettle waits for quiet.
void UartExpectLate();
// A reply answered its request: the line has carried everything sent so far,
// however fast it really is, and no reply is outstanding.
void UartAnswered();

// Forgets what was in flight on the port: a torn record and the time the
// line needs for what was sent. A late reply is still expected, and by when:
// reopening the same port at once must not let it answer.
void UartForgetLine();

// The diagnostic line: printed on standard output and flushed, kept for
// UartLastLine, the caller's last error left as it was. Gives -1.
std::int32_t UartReport(const char *format, ...);
// The last line reported since UartClearLine, or "".
const char *UartLastLine();
void UartClearLine();

#endif
