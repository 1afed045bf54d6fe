// The server's sockets over POSIX calls.
#include "sockets.h"

#include "socket_names.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool SocketsStart()
{
    return true;
}

Listening ListenOn(const std::string &host, const std::string &port, std::string *error)
{
    Listening l;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host, AI_PASSIVE yields the wildcard addresses. AI_NUMERICSERV takes the port as
    // digits only, with no lookup of service names.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
        *error = "no such address";
        return l;
    }
    *error = "no address of it takes a listener";
    // Stops at the first address that works. *error may still hold an earlier address's failure by
    // then, so success is told by l.socket and not by the text.
    for (const addrinfo *a = found; a != nullptr && l.socket == NO_SOCKET; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        const int on = 1;
        // Lets a restarted server bind while connections of the one before are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Keeps an IPv6 listener to IPv6 clients whatever the system's default, so "::" does not
        // take the IPv4 port as well.
        if (a->ai_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 16) != 0) {
            *error = std::strerror(errno);
            // Only after errno has been turned into text: close may set it anew.
            close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        // Asked of the socket and not taken from a->ai_addr, which would still say port 0 when the
        // system chose the port.
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
        l.socket = fd;
        l.shown = ShownAddress(reinterpret_cast<sockaddr *>(&bound));
        l.loopback = IsLoopbackAddress(a->ai_addr);
    }
    freeaddrinfo(found);
    return l;
}

Socket AcceptOn(Socket listener, std::string *from)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // The new socket does not get the listener's non-blocking mode on Linux, so both flags are
    // asked for here. The listener must be non-blocking too: Server::Accept calls until NO_SOCKET,
    // and would hang once the queue was empty.
    const int fd = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr *>(&peer), &size,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return NO_SOCKET;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *from = ShownAddress(reinterpret_cast<sockaddr *>(&peer));
    return fd;
}

std::ptrdiff_t ReceiveSome(Socket s, char *buffer, std::size_t room)
{
    for (;;) {
        // A result of 0 is passed on as SOCKET_CLOSED, so room must not be 0: an empty read would
        // look like the far end closing.
        const ssize_t n = recv(static_cast<int>(s), buffer, room, 0);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK ? SOCKET_NOT_NOW : SOCKET_FAILED;
    }
}

std::ptrdiff_t SendSome(Socket s, const char *bytes, std::size_t length)
{
    for (;;) {
        // MSG_NOSIGNAL: a client gone is an error to handle, not SIGPIPE.
        const ssize_t n = send(static_cast<int>(s), bytes, length, MSG_NOSIGNAL);
        // May be fewer than length; the caller keeps the rest and offers it again. length must be
        // above 0, since a send of nothing ends up as SOCKET_FAILED.
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? SOCKET_NOT_NOW : SOCKET_FAILED;
    }
}

void CloseSocket(Socket s)
{
    close(static_cast<int>(s));
}

bool WaitOn(std::vector<Waited> &entries, int ms)
{
    std::vector<pollfd> fds;
    fds.reserve(entries.size());
    for (const Waited &e : entries)
        fds.push_back({static_cast<int>(e.socket),
                       static_cast<short>((e.read ? POLLIN : 0) | (e.write ? POLLOUT : 0)), 0});
    // A signal also ends the wait with false (EINTR), which brings the server's loop round to
    // StopAsked without sitting out the timeout.
    if (poll(fds.data(), fds.size(), ms) < 0)
        return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].readable = (fds[i].revents & POLLIN) != 0;
        entries[i].writable = (fds[i].revents & POLLOUT) != 0;
        // poll reports these three unasked, so an entry waiting for neither read nor write still
        // learns that its connection is gone.
        entries[i].hungUp = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return true;
}
