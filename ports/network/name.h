// Network port names: tcp://HOST:PORT or socket://HOST:PORT (raw bytes) and
// rfc2217://HOST:PORT (Telnet with the com-port option); an IPv6 address in
// brackets.
#ifndef UARTMEM_NET_NAME_H
#define UARTMEM_NET_NAME_H

#include <cstdint>

enum NetKind : std::int32_t { NET_NONE, NET_RAW, NET_TELNET };

struct NetName {
    NetKind kind;
    char host[256]; // without brackets
    char port[6];   // decimal, 1 to 65535
};

// The kind a name asks for by its scheme, NET_NONE for a serial port's name.
NetKind NetKindOf(const char *name);

// Splits a network port's name; false when it is not one whole and valid
// (no host, no port or one out of range, an unclosed bracket, a colon in a
// host outside brackets, anything after the port).
bool ParseNetName(const char *name, NetName *parsed);

#endif
