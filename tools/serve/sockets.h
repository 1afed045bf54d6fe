// The server's sockets over the system's calls (BSD sockets, or Winsock on
// Windows, which the server links as any program does; the library's one
// client connection, in ports/network/, loads it by name instead): each
// non-blocking, and one wait over them all.
#ifndef UARTMEM_SERVE_SOCKETS_H
#define UARTMEM_SERVE_SOCKETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A socket, or (on POSIX, in a wait) any file descriptor.
using Socket = std::intptr_t;
constexpr Socket NO_SOCKET = -1;

// Starts the system's sockets; false (said on stderr) when it can't.
bool SocketsStart();

// Listens on host (a name or an address; "" for every address) at port,
// on the first address the name has that takes it. The socket, with the
// address it is bound to (port 0 made the one the system chose) and
// whether that is a loopback one; NO_SOCKET with *error the reason.
struct Listening {
    Socket socket = NO_SOCKET;
    std::string shown; // 127.0.0.1:5555, [::1]:5555
    bool loopback = false;
};
Listening ListenOn(const std::string &host, const std::string &port, std::string *error);

// A connection waiting on the listener, non-blocking and without Nagle's
// delay, with its far end's address in *from; NO_SOCKET when none waits.
Socket AcceptOn(Socket listener, std::string *from);

// What a receive or a send moved: bytes (> 0), or one of these.
constexpr std::ptrdiff_t SOCKET_CLOSED = 0;   // the far end closed its side
constexpr std::ptrdiff_t SOCKET_NOT_NOW = -1; // nothing to take, or no room
constexpr std::ptrdiff_t SOCKET_FAILED = -2;  // the connection is gone
std::ptrdiff_t ReceiveSome(Socket s, char *buffer, std::size_t room);
std::ptrdiff_t SendSome(Socket s, const char *bytes, std::size_t length);

void CloseSocket(Socket s);

// One entry of a wait: what to wait for, and what came.
struct Waited {
    Socket socket;
    bool read, write;
    bool readable = false, writable = false;
    bool hungUp = false; // closed, failed, or not a socket any longer
};
// Waits up to ms for any entry to be ready; false when the wait failed.
bool WaitOn(std::vector<Waited> &entries, int ms);

#endif
