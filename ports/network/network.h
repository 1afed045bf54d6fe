// Network ports, one kind in the ports' table: the same few calls the
// serial layer makes on a serial port (bounded reads and writes, emptying
// the input, what is waiting, line errors, close), so that every rule of the
// layer is written once, over either kind. Errors go to SetLastError as
// Winsock's numbers.
#ifndef UARTMEM_PORTS_NETWORK_H
#define UARTMEM_PORTS_NETWORK_H

#include "ports/port.h"

#include <cstdint>

// The kind's row in the ports' table (kind.cpp).
extern const PortKind NETWORK_PORTS;

// How long a connection may take, all its addresses together.
constexpr DWORD NETWORK_CONNECT_MS = 3000;
// How long the com-port option's answers are waited for; a server that
// doesn't answer a setting still has the connection.
constexpr DWORD NETWORK_ANSWER_MS = 1000;

// A server that closes the connection during the open is tried again, every
// NETWORK_RETRY_GAP_MS until NETWORK_RETRY_MS after it first did.
constexpr DWORD NETWORK_RETRY_MS = 1000;
constexpr DWORD NETWORK_RETRY_GAP_MS = 25;
// How long past the connect's own time a new connection is watched for a
// server that turns the client away.
constexpr DWORD NETWORK_SETTLE_MS = 25;
// The Open line's error (Windows' ERROR_BUSY) when the server sent
// something and closed, each try: ser2net's "Port already in use".
constexpr DWORD NETWORK_SERVER_BUSY = 170;

// Whether portName names a network port (tcp://, socket:// or rfc2217://).
bool NetworkIsName(const char *portName);
// Connects and, for rfc2217://, sets the far port to baudRate 8N1 with no
// flow control; what the server sends meanwhile is discarded. Ends within
// NETWORK_CONNECT_MS to connect, NETWORK_ANSWER_MS for each round of
// settings and the retries' NETWORK_RETRY_MS, whatever the server sends.
// 0, or the error for the Open line: 123 for a name that isn't whole,
// Winsock's for the connection (10054: the server closed it, each try),
// NETWORK_SERVER_BUSY, 87 when the server sets another rate than asked
// (only when rateMustTake) or refuses to set any.
DWORD NetworkOpen(const char *portName, const PortSettings &settings);

BOOL NetworkRead(void *buffer, DWORD count, DWORD *moved);
BOOL NetworkWrite(const void *buffer, DWORD count, DWORD *moved);
// Only the total constants count: a read or write comes back when all has
// moved or its bound has passed.
BOOL NetworkSetTimeouts(const COMMTIMEOUTS *timeouts);
// PURGE_RXCLEAR discards the data received so far; what was handed to the
// connection has gone and can't be taken back.
BOOL NetworkPurge(DWORD flags);
// Line errors the far port reported since the last call (CE_FRAME,
// CE_RXPARITY, CE_OVERRUN, CE_BREAK) and the data bytes waiting (Telnet's
// commands not among them). Fails once the server has closed and every byte
// it sent has been read.
BOOL NetworkClearError(DWORD *errors, COMSTAT *status);
// The connection's socket, for a server to wait on: readable when bytes
// have come (or the server closed). Data a read took ahead into the port's
// buffer doesn't show there; Telnet commands a ClearError found alone are
// taken, so they don't keep it readable.
std::intptr_t NetworkWaitable();
BOOL NetworkClose();

#endif
