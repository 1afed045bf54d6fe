// The server's sockets over Winsock.
#include "sockets.h"

#include "socket_names.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <mmsystem.h>

#include <cstdio>

namespace {

// The system's text for a Winsock error, made to fit inside a line of the server's own. Inserts
// are ignored because no arguments are passed for them.
std::string ErrorText(int error)
{
    char text[256] = "";
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    // System messages usually end in a full stop and a line break, which would split the line they
    // are put into.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    // With no text for the code, n is 0 and the number stands in: "error 10048".
    return s.empty() ? "error " + std::to_string(error) : s;
}

// INVALID_SOCKET has all bits set, as NO_SOCKET's -1 does, so the cast keeps its meaning both
// ways.
SOCKET Native(Socket s)
{
    return static_cast<SOCKET>(s);
}

} // namespace

bool SocketsStart()
{
    // The waits' bounds to the millisecond, not the system's default tick
    // of 15.6 ms: the server looks at a serial port's queue every 1 ms
    // while replies are due.
    timeBeginPeriod(1);
    // Other Winsock calls fail until this has succeeded, so it has to come before the first
    // ListenOn.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) == 0)
        return true;
    std::fprintf(stderr, "uartmem serve: the network (Winsock) does not start\n");
    return false;
}

Listening ListenOn(const std::string &host, const std::string &port, std::string *error)
{
    Listening l;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
        *error = "no such address";
        return l;
    }
    *error = "no address of it takes a listener";
    // The first address that works ends the loop. *error can hold an earlier one's failure even
    // then, so callers go by the socket.
    for (const addrinfo *a = found; a != nullptr && l.socket == NO_SOCKET; a = a->ai_next) {
        const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET)
            continue;
        // Not SO_REUSEADDR: on Windows that lets another program take the
        // port from under us. Exclusive use, as a server's listener wants.
        const BOOL on = TRUE;
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on),
                   sizeof on);
        // Said outright so that an IPv6 listener takes IPv6 clients only, without resting on the
        // system's default.
        if (a->ai_family == AF_INET6)
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&on),
                       sizeof on);
        u_long nonBlocking = 1;
        // Non-blocking mode is as necessary as bind and listen: Server::Accept takes connections
        // until none waits, and a blocking listener would stop the whole loop there. An address
        // that fails any of the three is given up.
        if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || listen(s, 16) != 0 ||
            ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
            *error = ErrorText(WSAGetLastError());
            // Comes after WSAGetLastError, whose value a further Winsock call may replace.
            closesocket(s);
            continue;
        }
        // Not handed to the programs we start.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        sockaddr_storage bound{};
        int size = sizeof bound;
        // Gives the port really bound, which matters when port 0 left the choice to the system.
        getsockname(s, reinterpret_cast<sockaddr *>(&bound), &size);
        l.socket = static_cast<Socket>(s);
        l.shown = ShownAddress(reinterpret_cast<sockaddr *>(&bound));
        l.loopback = IsLoopbackAddress(a->ai_addr);
    }
    freeaddrinfo(found);
    return l;
}

Socket AcceptOn(Socket listener, std::string *from)
{
    sockaddr_storage peer{};
    int size = sizeof peer;
    const SOCKET s = accept(Native(listener), reinterpret_cast<sockaddr *>(&peer), &size);
    if (s == INVALID_SOCKET)
        return NO_SOCKET;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    *from = ShownAddress(reinterpret_cast<sockaddr *>(&peer));
    return static_cast<Socket>(s);
}

std::ptrdiff_t ReceiveSome(Socket s, char *buffer, std::size_t room)
{
    // recv takes an int, so a size_t is cut to 1 MiB before the cast. Less than room may come back
    // in any case, and the caller asks again.
    const int most = room > 1 << 20 ? 1 << 20 : static_cast<int>(room);
    const int n = recv(Native(s), buffer, most, 0);
    if (n >= 0)
        return n;
    // The error must be read straight after recv. Only WSAEWOULDBLOCK means trying later; the rest
    // end the connection.
    return WSAGetLastError() == WSAEWOULDBLOCK ? SOCKET_NOT_NOW : SOCKET_FAILED;
}

std::ptrdiff_t SendSome(Socket s, const char *bytes, std::size_t length)
{
    // The same cut for sending: of 3 MiB at most the first 1 MiB is offered, and Server::Send
    // erases what went and comes back for the rest.
    const int most = length > 1 << 20 ? 1 << 20 : static_cast<int>(length);
    const int n = send(Native(s), bytes, most, 0);
    if (n > 0)
        return n;
    // A send that moved 0 bytes counts as failed, so length must be above 0.
    return n < 0 && WSAGetLastError() == WSAEWOULDBLOCK ? SOCKET_NOT_NOW : SOCKET_FAILED;
}

void CloseSocket(Socket s)
{
    closesocket(Native(s));
}

bool WaitOn(std::vector<Waited> &entries, int ms)
{
    std::vector<WSAPOLLFD> fds;
    fds.reserve(entries.size());
    for (const Waited &e : entries)
        fds.push_back({Native(e.socket),
                       static_cast<SHORT>((e.read ? POLLRDNORM : 0) | (e.write ? POLLWRNORM : 0)),
                       0});
    // WSAPoll refuses an empty list at once, which would make the caller's loop spin; sleeping
    // keeps the timeout. ms must not be negative here: -1 would become INFINITE.
    if (fds.empty()) {
        Sleep(static_cast<DWORD>(ms));
        return true;
    }
    if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms) < 0)
        return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].readable = (fds[i].revents & POLLRDNORM) != 0;
        entries[i].writable = (fds[i].revents & POLLWRNORM) != 0;
        // These come back without being asked for, so an entry with read and write both false
        // still shows a lost connection.
        entries[i].hungUp = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return true;
}
