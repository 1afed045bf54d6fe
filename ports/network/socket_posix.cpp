// The connection over POSIX sockets: non-blocking, every wait a poll.
#include "ports/network/socket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int connection = -1;

std::int32_t ErrorOf(int err)
{
    switch (err) {
    case ECONNREFUSED:
        return NET_ERROR_REFUSED;
    case ETIMEDOUT:
        return NET_ERROR_TIMED_OUT;
    case ENETUNREACH:
        return 10051;
    case EHOSTUNREACH:
        return 10065;
    case EADDRNOTAVAIL:
        return 10049;
    case EAFNOSUPPORT:
        return 10047;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ENOTCONN:
        return NET_ERROR_DROPPED;
    default:
        return NET_ERROR_NO_NETWORK;
    }
}

std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until deadline for the connection to be ready for `events`; 1 ready,
// 0 the bound passed, -1 with errno.
int Wait(short events, std::int64_t deadline, short *revents)
{
    for (;;) {
        const std::int64_t left = deadline - NowMs();
        pollfd p{connection, events, 0};
        const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR)
            continue;
        *revents = p.revents;
        return ready;
    }
}

// Each reply is acknowledged at once: a server that holds the end of its
// data until the last part is acknowledged (Nagle's rule, ser2net's default)
// would otherwise wait out our delayed acknowledgement, about 40 ms, at the
// end of every block of replies. Linux falls back to delaying, so it is
// asked again after each receive.
void AcknowledgeNow()
{
#if defined(TCP_QUICKACK)
    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

std::int32_t TryAddress(const addrinfo *a, std::int64_t deadline)
{
    connection =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (connection < 0)
        return ErrorOf(errno);
    // Records are small and each read waits for its reply: no batching.
    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(connection, a->ai_addr, a->ai_addrlen) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return ErrorOf(errno);
    short revents = 0;
    const int ready = Wait(POLLOUT, deadline, &revents);
    if (ready < 0)
        return ErrorOf(errno);
    if (ready == 0)
        return NET_ERROR_TIMED_OUT;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(connection, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return ErrorOf(errno);
    return error == 0 ? 0 : ErrorOf(error);
}

} // namespace

std::int32_t SocketConnect(const char *host, const char *port, std::uint32_t boundMs)
{
    SocketClose();
    const std::int64_t deadline = NowMs() + boundMs;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int looked = getaddrinfo(host, port, &hints, &found);
    if (looked != 0)
        return looked == EAI_AGAIN ? NET_ERROR_LOOKUP_FAILED : NET_ERROR_HOST_NOT_FOUND;
    std::int32_t error = NET_ERROR_HOST_NOT_FOUND;
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        error = TryAddress(a, deadline);
        if (error == 0)
            break;
        SocketClose();
        if (NowMs() >= deadline)
            break;
    }
    freeaddrinfo(found);
    return error;
}

std::int32_t SocketSend(const unsigned char *bytes, std::int32_t length, std::uint32_t ms,
                        std::int32_t *sent)
{
    *sent = 0;
    if (connection < 0)
        return NET_ERROR_DROPPED;
    const std::int64_t deadline = NowMs() + ms;
    while (*sent < length) {
        // MSG_NOSIGNAL: a closed connection is an error to report, not SIGPIPE.
        const ssize_t n =
            send(connection, bytes + *sent, static_cast<std::size_t>(length - *sent), MSG_NOSIGNAL);
        if (n > 0) {
            *sent += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return ErrorOf(errno);
        short revents = 0;
        const int ready = Wait(POLLOUT, deadline, &revents);
        if (ready < 0)
            return ErrorOf(errno);
        if (ready == 0)
            return 0; // the bound passed with *sent taken
        if (!(revents & POLLOUT))
            return NET_ERROR_DROPPED;
    }
    return 0;
}

std::int32_t SocketReceive(unsigned char *buffer, std::int32_t room, std::uint32_t ms,
                           std::int32_t *got)
{
    *got = 0;
    if (connection < 0)
        return NET_ERROR_DROPPED;
    const std::int64_t deadline = NowMs() + ms;
    for (;;) {
        const ssize_t n = recv(connection, buffer, static_cast<std::size_t>(room), 0);
        if (n > 0) {
            AcknowledgeNow();
            *got = static_cast<std::int32_t>(n);
            return 0;
        }
        if (n == 0)
            return NET_ERROR_DROPPED; // the far end closed
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return ErrorOf(errno);
        short revents = 0;
        const int ready = Wait(POLLIN, deadline, &revents);
        if (ready < 0)
            return ErrorOf(errno);
        if (ready == 0)
            return 0;
    }
}

std::int32_t SocketWaiting()
{
    int waiting = 0;
    if (connection < 0 || ioctl(connection, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

std::int32_t SocketPeek(unsigned char *buffer, std::int32_t room)
{
    if (connection < 0)
        return -1;
    for (;;) {
        const ssize_t n =
            recv(connection, buffer, static_cast<std::size_t>(room), MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0)
            return n > 0 ? static_cast<std::int32_t>(n) : -1; // 0: the far end closed
        if (errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

std::intptr_t SocketWaitable()
{
    return connection;
}

void SocketClose()
{
    if (connection < 0)
        return;
    // Closed with data unread, a socket resets the connection, and a server
    // may drop what it had not yet passed on: writes are unacknowledged, so
    // the far end is let finish first. It closes its side once it has read
    // all; what it still sends is discarded.
    if (shutdown(connection, SHUT_WR) == 0) {
        const std::int64_t deadline = NowMs() + SOCKET_LINGER_MS;
        unsigned char discard[512];
        while (NowMs() < deadline) {
            short revents = 0;
            if (Wait(POLLIN, deadline, &revents) <= 0)
                break;
            const ssize_t n = recv(connection, discard, sizeof discard, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break;
        }
    }
    close(connection);
    connection = -1;
}
