/*
 * Views a socket address as its IPv4 or IPv6 form, by its family, to print it or to tell whether
 * it is loopback. Ports, and the IPv4 address where it is compared as a number, are first turned
 * from network to host order.
 */
#include "socket_names.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdio>

bool IsLoopbackAddress(const sockaddr *a)
{
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(a);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

std::string ShownAddress(const sockaddr *a)
{
    char host[INET6_ADDRSTRLEN] = "";
    // INET6_ADDRSTRLEN already has room for the terminator; brackets, colon and a five-digit port
    // add 8 more at most.
    char out[INET6_ADDRSTRLEN + 16];
    // Older Winsock headers take the address unqualified.
    if (a->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(a);
        inet_ntop(AF_INET6, const_cast<in6_addr *>(&v6->sin6_addr), host, sizeof host);
        std::snprintf(out, sizeof out, "[%s]:%u", host, ntohs(v6->sin6_port));
    } else {
        // Whatever is not AF_INET6 is read as IPv4, so callers must pass one of the two.
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(a);
        inet_ntop(AF_INET, const_cast<in_addr *>(&v4->sin_addr), host, sizeof host);
        std::snprintf(out, sizeof out, "%s:%u", host, ntohs(v4->sin_port));
    }
    return out;
}
