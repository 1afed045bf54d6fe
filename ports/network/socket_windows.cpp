// The connection over Winsock, loaded by name when the first network port
// opens: the DLL itself imports only the kernel and the C runtime, and a
// host that only uses serial ports never loads the network layer. The few
// calls used are declared here as Winsock documents them.
#include "ports/network/socket.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstring>

namespace {

using Socket = std::uintptr_t;
constexpr Socket NO_SOCKET = ~static_cast<Socket>(0);
constexpr int SOCKET_FAILED = -1;

// Winsock's address list entry (its field order differs from POSIX's).
struct Address {
    int flags;
    int family;
    int socketType;
    int protocol;
    std::size_t addressLength;
    char *canonicalName;
    void *address;
    Address *next;
};

// A set of one socket, laid out as select expects its sets.
struct OneSocket {
    unsigned int count;
    Socket socket;
};

struct WaitTime {
    long seconds;
    long micros;
};

constexpr int AF_ANY = 0;
constexpr int STREAM = 1;
constexpr int PROTOCOL_TCP = 6;
constexpr int OPTION_NO_DELAY = 1;
constexpr int LEVEL_SOCKET = 0xFFFF;
constexpr int OPTION_ERROR = 0x1007;
constexpr int PEEK = 2; // MSG_PEEK
constexpr long IO_NON_BLOCKING = static_cast<long>(0x8004667Eu);
constexpr long IO_WAITING = 0x4004667F;
constexpr int WOULD_BLOCK = 10035;
constexpr int IN_PROGRESS = 10036;
constexpr int INTERRUPTED = 10004;
constexpr int TRY_AGAIN = 11002;
constexpr DWORD SET_ACK_FREQUENCY = 0x98000017; // SIO_TCP_SET_ACK_FREQUENCY

struct Calls {
    int(WINAPI *startup)(WORD, void *);
    int(WINAPI *lastError)();
    Socket(WINAPI *socket)(int, int, int);
    int(WINAPI *connect)(Socket, const void *, int);
    int(WINAPI *closeSocket)(Socket);
    int(WINAPI *shutdown)(Socket, int);
    int(WINAPI *send)(Socket, const char *, int, int);
    int(WINAPI *receive)(Socket, char *, int, int);
    int(WINAPI *select)(int, OneSocket *, OneSocket *, OneSocket *, const WaitTime *);
    int(WINAPI *control)(Socket, long, unsigned long *);
    int(WINAPI *setOption)(Socket, int, int, const char *, int);
    int(WINAPI *getOption)(Socket, int, int, char *, int *);
    int(WINAPI *lookUp)(const char *, const char *, const Address *, Address **);
    void(WINAPI *freeAddresses)(Address *);
    int(WINAPI *ioControl)(Socket, DWORD, void *, DWORD, void *, DWORD, DWORD *, void *, void *);
};

Calls ws;
bool loaded = false;
Socket connection = NO_SOCKET;

template <typename F> bool Find(HMODULE module, const char *name, F &f)
{
    f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return f != nullptr;
}

// Loads Winsock once and keeps it: unloading it from our own detach would
// run under the loader's lock.
bool Load()
{
    if (loaded)
        return true;
    HMODULE module = LoadLibraryA("ws2_32.dll");
    if (module == NULL)
        return false;
    Calls c;
    if (!Find(module, "WSAStartup", c.startup) || !Find(module, "WSAGetLastError", c.lastError) ||
        !Find(module, "socket", c.socket) || !Find(module, "connect", c.connect) ||
        !Find(module, "closesocket", c.closeSocket) || !Find(module, "shutdown", c.shutdown) ||
        !Find(module, "send", c.send) || !Find(module, "recv", c.receive) ||
        !Find(module, "select", c.select) || !Find(module, "ioctlsocket", c.control) ||
        !Find(module, "setsockopt", c.setOption) || !Find(module, "getsockopt", c.getOption) ||
        !Find(module, "getaddrinfo", c.lookUp) || !Find(module, "freeaddrinfo", c.freeAddresses))
        return false;
    if (!Find(module, "WSAIoctl", c.ioControl))
        c.ioControl = nullptr; // only for the acknowledgements: not needed

    // Room for the start-up record, whatever its size on this system.
    alignas(8) unsigned char data[1024];
    if (c.startup(0x0202, data) != 0)
        return false;
    ws = c;
    loaded = true;
    return true;
}

// Waits until deadline for the connection to read, write or fail; 1 ready,
// 0 the bound passed, -1 failed.
int Wait(bool writing, ULONGLONG deadline, bool *failed)
{
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = deadline > now ? deadline - now : 0;
    OneSocket ready = {1, connection};
    OneSocket error = {1, connection};
    const WaitTime wait = {static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    const int n =
        ws.select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &error, &wait);
    *failed = n > 0 && error.count > 0;
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

std::int32_t Dropped(int error)
{
    return error == 10054 || error == 10053 || error == 10057 || error == 10058 ? NET_ERROR_DROPPED
                                                                                : error;
}

std::int32_t TryAddress(const Address *a, ULONGLONG deadline)
{
    connection = ws.socket(a->family, a->socketType, a->protocol);
    if (connection == NO_SOCKET)
        return ws.lastError();
    unsigned long on = 1;
    ws.control(connection, IO_NON_BLOCKING, &on);
    const int yes = 1;
    ws.setOption(connection, PROTOCOL_TCP, OPTION_NO_DELAY, reinterpret_cast<const char *>(&yes),
                 sizeof yes);
    if (ws.connect(connection, a->address, static_cast<int>(a->addressLength)) == 0)
        return 0;
    const int error = ws.lastError();
    if (error != WOULD_BLOCK && error != IN_PROGRESS)
        return error;
    bool failed = false;
    const int ready = Wait(true, deadline, &failed);
    if (ready == 0)
        return NET_ERROR_TIMED_OUT;
    int soError = 0;
    int size = sizeof soError;
    if (ready < 0 || ws.getOption(connection, LEVEL_SOCKET, OPTION_ERROR,
                                  reinterpret_cast<char *>(&soError), &size) != 0)
        return ws.lastError();
    if (failed && soError == 0)
        soError = NET_ERROR_REFUSED;
    return soError;
}

// Each segment acknowledged at once, not every second one after a delay: a
// server that holds the end of its data until the last part is
// acknowledged (Nagle's rule, ser2net's default) would otherwise wait
// about 40 ms at the end of every block of replies. A system that refuses
// keeps working, only slower.
void AcknowledgeEach()
{
    if (ws.ioControl == nullptr)
        return;
    unsigned long frequency = 1;
    DWORD returned = 0;
    ws.ioControl(connection, SET_ACK_FREQUENCY, &frequency, sizeof frequency, nullptr, 0, &returned,
                 nullptr, nullptr);
}

} // namespace

std::int32_t SocketConnect(const char *host, const char *port, std::uint32_t boundMs)
{
    SocketClose();
    if (!Load())
        return NET_ERROR_NO_NETWORK;
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    Address hints;
    std::memset(&hints, 0, sizeof hints);
    hints.family = AF_ANY;
    hints.socketType = STREAM;
    Address *found = nullptr;
    const int looked = ws.lookUp(host, port, &hints, &found);
    if (looked != 0)
        return looked == TRY_AGAIN ? NET_ERROR_LOOKUP_FAILED : NET_ERROR_HOST_NOT_FOUND;
    std::int32_t error = NET_ERROR_HOST_NOT_FOUND;
    for (const Address *a = found; a != nullptr; a = a->next) {
        error = TryAddress(a, deadline);
        if (error == 0) {
            AcknowledgeEach();
            break;
        }
        SocketClose();
        if (GetTickCount64() >= deadline)
            break;
    }
    ws.freeAddresses(found);
    return error;
}

std::int32_t SocketSend(const unsigned char *bytes, std::int32_t length, std::uint32_t ms,
                        std::int32_t *sent)
{
    *sent = 0;
    if (connection == NO_SOCKET)
        return NET_ERROR_DROPPED;
    const ULONGLONG deadline = GetTickCount64() + ms;
    while (*sent < length) {
        const int n =
            ws.send(connection, reinterpret_cast<const char *>(bytes + *sent), length - *sent, 0);
        if (n > 0) {
            *sent += n;
            continue;
        }
        const int error = ws.lastError();
        if (error == INTERRUPTED)
            continue;
        if (error != WOULD_BLOCK)
            return Dropped(error);
        bool failed = false;
        const int ready = Wait(true, deadline, &failed);
        if (ready < 0 || failed)
            return NET_ERROR_DROPPED;
        if (ready == 0)
            return 0;
    }
    return 0;
}

std::int32_t SocketReceive(unsigned char *buffer, std::int32_t room, std::uint32_t ms,
                           std::int32_t *got)
{
    *got = 0;
    if (connection == NO_SOCKET)
        return NET_ERROR_DROPPED;
    const ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
        const int n = ws.receive(connection, reinterpret_cast<char *>(buffer), room, 0);
        if (n > 0) {
            *got = n;
            return 0;
        }
        if (n == 0)
            return NET_ERROR_DROPPED;
        const int error = ws.lastError();
        if (error == INTERRUPTED)
            continue;
        if (error != WOULD_BLOCK)
            return Dropped(error);
        bool failed = false;
        const int ready = Wait(false, deadline, &failed);
        if (ready < 0 || failed)
            return NET_ERROR_DROPPED;
        if (ready == 0)
            return 0;
    }
}

std::int32_t SocketWaiting()
{
    unsigned long waiting = 0;
    if (connection == NO_SOCKET || ws.control(connection, IO_WAITING, &waiting) != 0)
        return 0;
    return static_cast<std::int32_t>(waiting);
}

std::int32_t SocketPeek(unsigned char *buffer, std::int32_t room)
{
    if (connection == NO_SOCKET)
        return -1;
    for (;;) {
        const int n = ws.receive(connection, reinterpret_cast<char *>(buffer), room, PEEK);
        if (n >= 0)
            return n > 0 ? n : -1; // 0: the far end closed
        const int error = ws.lastError();
        if (error != INTERRUPTED)
            return error == WOULD_BLOCK ? 0 : -1;
    }
}

std::intptr_t SocketWaitable()
{
    return connection == NO_SOCKET ? -1 : static_cast<std::intptr_t>(connection);
}

void SocketClose()
{
    if (connection == NO_SOCKET)
        return;
    // As on POSIX: the far end takes all that was sent before the close.
    // Its close is looked for every few milliseconds rather than waited
    // for in select: under Wine, a select after our shutdown now and then
    // misses both the far end's close and its own time-out.
    constexpr int SEND_SIDE = 1;
    constexpr DWORD LOOK_MS = 2;
    if (ws.shutdown(connection, SEND_SIDE) == 0) {
        const ULONGLONG deadline = GetTickCount64() + SOCKET_LINGER_MS;
        char discard[512];
        while (GetTickCount64() < deadline) {
            const int n = ws.receive(connection, discard, sizeof discard, 0);
            if (n > 0)
                continue;
            const int error = n < 0 ? ws.lastError() : 0;
            if (n == 0 || (error != WOULD_BLOCK && error != INTERRUPTED))
                break;
            Sleep(LOOK_MS);
        }
    }
    ws.closeSocket(connection);
    connection = NO_SOCKET;
}
