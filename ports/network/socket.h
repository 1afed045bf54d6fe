// The one TCP connection of a network port, over the system's sockets (on
// Windows, Winsock, loaded only when the first connection is made so that a
// host using serial ports never loads it). Errors are Winsock's numbers on
// every system, as the library's lines give Windows error numbers.
#ifndef UARTMEM_NET_SOCKET_H
#define UARTMEM_NET_SOCKET_H

#include <cstdint>

constexpr std::int32_t NET_ERROR_NO_NETWORK = 10050;     // no network layer to load
constexpr std::int32_t NET_ERROR_DROPPED = 10054;        // the connection went
constexpr std::int32_t NET_ERROR_TIMED_OUT = 10060;      // no answer to the connect in time
constexpr std::int32_t NET_ERROR_REFUSED = 10061;        // nothing listens there
constexpr std::int32_t NET_ERROR_HOST_NOT_FOUND = 11001; // the name doesn't resolve
constexpr std::int32_t NET_ERROR_LOOKUP_FAILED = 11002;  // the name service didn't answer

// Connects to host (a name, or an address: IPv4, or IPv6 without brackets)
// at port (decimal), trying each address the name has, all within boundMs.
// 0, or the error of the last address tried.
std::int32_t SocketConnect(const char *host, const char *port, std::uint32_t boundMs);

// Hands bytes to the connection, waiting up to ms for room; *sent the
// bytes taken (fewer than length only when the bound passed). 0, or the error.
std::int32_t SocketSend(const unsigned char *bytes, std::int32_t length, std::uint32_t ms,
                        std::int32_t *sent);

// Waits up to ms for bytes and takes what has come, up to room; *got 0 when
// none came in time. 0, or the error (NET_ERROR_DROPPED once the far end has
// closed).
std::int32_t SocketReceive(unsigned char *buffer, std::int32_t room, std::uint32_t ms,
                           std::int32_t *got);

// Bytes received and not yet taken; 0 when that can't be told.
std::int32_t SocketWaiting();

// Copies up to room (1 or more) of the bytes received into buffer without
// taking them, waiting for none: their count (0 when none has come), or -1
// once the far end has closed with nothing left to take, or the connection
// has failed.
std::int32_t SocketPeek(unsigned char *buffer, std::int32_t room);

// The connection's socket, for a server to wait on among its own; -1 when
// none is open.
std::intptr_t SocketWaitable();

// Closes once the far end has taken everything sent and closed its side,
// or SOCKET_LINGER_MS has passed.
constexpr std::uint32_t SOCKET_LINGER_MS = 1000;
void SocketClose();

#endif
