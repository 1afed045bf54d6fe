#include "ports/network/name.h"

#include <cstring>

namespace {

struct Scheme {
    const char *prefix;
    NetKind kind;
};
// socket:// is pyserial's and esptool's name for a raw connection.
constexpr Scheme SCHEMES[] = {
    {"tcp://", NET_RAW}, {"socket://", NET_RAW}, {"rfc2217://", NET_TELNET}};

bool StartsWithFolded(const char *name, const char *prefix)
{
    for (; *prefix != '\0'; ++name, ++prefix) {
        char c = *name;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix)
            return false;
    }
    return true;
}

} // namespace

NetKind NetKindOf(const char *name)
{
    if (name == nullptr)
        return NET_NONE;
    for (const Scheme &s : SCHEMES)
        if (StartsWithFolded(name, s.prefix))
            return s.kind;
    return NET_NONE;
}

bool ParseNetName(const char *name, NetName *parsed)
{
    std::memset(parsed, 0, sizeof *parsed);
    parsed->kind = NetKindOf(name);
    if (parsed->kind == NET_NONE)
        return false;
    const char *rest = std::strstr(name, "://") + 3;
    const char *hostStart = rest, *hostEnd = nullptr, *colon = nullptr;
    if (*rest == '[') {
        hostStart = rest + 1;
        hostEnd = std::strchr(hostStart, ']');
        if (hostEnd == nullptr || hostEnd[1] != ':')
            return false;
        colon = hostEnd + 1;
    } else {
        colon = std::strrchr(rest, ':');
        if (colon == nullptr)
            return false;
        hostEnd = colon;
        for (const char *c = hostStart; c < hostEnd; ++c)
            if (*c == ':' || *c == '/' || *c == '[' || *c == ']')
                return false;
    }
    const std::size_t hostLength = static_cast<std::size_t>(hostEnd - hostStart);
    if (hostLength == 0 || hostLength >= sizeof parsed->host)
        return false;
    for (const char *c = hostStart; c < hostEnd; ++c)
        if (*c <= ' ' || *c == '/')
            return false;
    const char *port = colon + 1;
    const std::size_t portLength = std::strlen(port);
    if (portLength == 0 || portLength >= sizeof parsed->port)
        return false;
    long number = 0;
    for (const char *c = port; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        number = number * 10 + (*c - '0');
    }
    if (number < 1 || number > 65535)
        return false;
    std::memcpy(parsed->host, hostStart, hostLength);
    std::memcpy(parsed->port, port, portLength);
    return true;
}
