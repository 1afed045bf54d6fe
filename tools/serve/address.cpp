#include "address.h"

bool SplitHostPort(const std::string &where, std::string &host, std::string &port,
                   std::string *problem)
{
    const std::size_t colon = where.rfind(':');
    const std::string p = colon == std::string::npos ? "" : where.substr(colon + 1);
    if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos) {
        if (problem != nullptr)
            *problem = where + " is not HOST:PORT";
        return false;
    }
    // The system would take the port modulo 65536: 99999 is not 34463.
    if (p.size() > 5 || std::stoul(p) > 65535) {
        if (problem != nullptr)
            *problem = where + ": the port must be 0 to 65535";
        return false;
    }
    host = where.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    port = p;
    return true;
}
