// A socket address as the server prints it, and whether it is a loopback
// one: the same on every system, over its own socket headers.
#ifndef UARTMEM_SERVE_SOCKET_NAMES_H
#define UARTMEM_SERVE_SOCKET_NAMES_H

#include <string>

struct sockaddr;

// 127.0.0.1:5555, [::1]:5555
std::string ShownAddress(const sockaddr *a);
bool IsLoopbackAddress(const sockaddr *a);

#endif
