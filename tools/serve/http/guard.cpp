#include "guard.h"

#include <cctype>
#include <random>

namespace live {

std::string NewToken()
{
    std::random_device random;
    std::string token;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        token += digits[random() & 15u];
    return token;
}

std::vector<std::string> HostsFor(const std::string &host, unsigned port)
{
    const std::string p = ":" + std::to_string(port);
    const bool loopback =
        host.empty() || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
    if (loopback)
        return {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
    return {(host.find(':') != std::string::npos ? "[" + host + "]" : host) + p};
}

namespace {

std::string Lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool HostAllowed(const std::vector<std::string> &hosts, const std::string &host)
{
    for (const std::string &h : hosts)
        if (Lower(host) == Lower(h))
            return true;
    return false;
}

bool OriginAllowed(const std::vector<std::string> &hosts, const std::string &origin)
{
    if (origin.empty())
        return true;
    const std::string scheme = "http://";
    return Lower(origin).rfind(scheme, 0) == 0 && HostAllowed(hosts, origin.substr(scheme.size()));
}

bool SameToken(const std::string &expected, const std::string &given)
{
    unsigned differ = expected.size() != given.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
        differ |= static_cast<unsigned>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return differ == 0;
}

} // namespace live
