// Network ports behind the serial layer's one handle: the same few calls
// the layer makes on a serial port (bounded reads and writes, emptying the
// input, what is waiting, line errors, close), so that every rule of the
// layer is written once, over either kind. Errors go to SetLastError as
// Winsock's numbers.
#ifndef UARTMEM_SERIAL_NETWORK_H
#define UARTMEM_SERIAL_NETWORK_H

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
#  include "ports/posix/wincomm.h"
#endif

// How long a connection may take, all its addresses together.
constexpr DWORD NETWORK_CONNECT_MS = 3000;
// How long the com-port option's answers are waited for; a server that
// doesn't answer a setting still has the connection.
constexpr DWORD NETWORK_ANSWER_MS = 1000;

// Whether portName names a network port (tcp:// or rfc2217://).
bool NetworkIsName(const char *portName);
// The handle of the open network port.
HANDLE NetworkHandle();
bool IsNetwork(HANDLE handle);

// Connects and, for rfc2217://, sets the far port to baudRate 8N1 with no
// flow control. 0, or the error for the Open line: 123 for a name that
// isn't whole, Winsock's for the connection, 87 when the server sets
// another rate than asked (only when rateMustTake) or refuses to set any.
DWORD NetworkOpen(const char *portName, std::int32_t baudRate, bool rateMustTake);

BOOL NetworkRead(void *buffer, DWORD count, DWORD *moved);
BOOL NetworkWrite(const void *buffer, DWORD count, DWORD *moved);
// Only the total constants count: a read or write comes back when all has
// moved or its bound has passed.
BOOL NetworkSetTimeouts(const COMMTIMEOUTS *timeouts);
// PURGE_RXCLEAR discards the data received so far; what was handed to the
// connection has gone and can't be taken back.
BOOL NetworkPurge(DWORD flags);
// Line errors the far port reported since the last call (CE_FRAME,
// CE_RXPARITY, CE_OVERRUN, CE_BREAK) and the bytes waiting.
BOOL NetworkClearError(DWORD *errors, COMSTAT *status);
BOOL NetworkClose();

#endif
