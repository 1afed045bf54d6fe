/*
 * Plays the network port's socket calls from one shared scripted connection, never blocking: a
 * wait only moves the fake clock on. Sends append to `wire`; receiving and peeking draw on
 * `incoming`, and only receiving removes bytes.
 */
#include "fake_socket.h"

#include "fake_comm.h"
#include "ports/network/socket.h"

#include <algorithm>
#include <cstring>

namespace fake_socket {

Connection &connection()
{
    // Lives for the whole run, so script left by one test reaches the next unless it is cleared.
    static Connection c;
    return c;
}

} // namespace fake_socket

using fake_socket::connection;

std::int32_t SocketConnect(const char *, const char *, std::uint32_t)
{
    return 0;
}

std::int32_t SocketSend(const unsigned char *bytes, std::int32_t length, std::uint32_t ms,
                        std::int32_t *sent)
{
    std::int32_t room = length;
    // With 5 scripted and 12 bytes given, 5 reach `wire`, `*sent` is 5 and the clock gains `ms`;
    // the result is still 0.
    if (!connection().accept.empty()) {
        room = std::min(room, connection().accept.front());
        connection().accept.pop_front();
    }
    connection().wire.insert(connection().wire.end(), bytes, bytes + room);
    *sent = room;
    if (room < length)
        fake::state().now += ms;
    return 0;
}

std::int32_t SocketReceive(unsigned char *buffer, std::int32_t room, std::uint32_t ms,
                           std::int32_t *got)
{
    fake_socket::Bytes &in = connection().incoming;
    *got = std::min(room, static_cast<std::int32_t>(in.size()));
    if (*got > 0) {
        std::memcpy(buffer, in.data(), static_cast<std::size_t>(*got));
        in.erase(in.begin(), in.begin() + *got);
        return 0;
    }
    // Tested after the bytes, so data sent before the close still arrives.
    if (connection().closed)
        return NET_ERROR_DROPPED;
    fake::state().now += ms;
    return 0;
}

std::int32_t SocketWaiting()
{
    return static_cast<std::int32_t>(connection().incoming.size());
}

std::int32_t SocketPeek(unsigned char *buffer, std::int32_t room)
{
    const fake_socket::Bytes &in = connection().incoming;
    const std::int32_t n = std::min(room, static_cast<std::int32_t>(in.size()));
    if (n > 0)
        std::memcpy(buffer, in.data(), static_cast<std::size_t>(n));
    // An open, idle connection gives 0.
    return n == 0 && connection().closed ? -1 : n;
}

std::intptr_t SocketWaitable()
{
    return 3;
}

void SocketClose() {}
