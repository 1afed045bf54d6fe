// What keeps the live view to its user on a shared machine: a random
// token in the URL it prints (as a notebook server does), the Host header
// checked against the names the server is reached by (a page from another
// site can't rebind its name to 127.0.0.1 and read the board), and the
// Origin of a request checked against the same (another page in the same
// browser can't write the board's memory).
#ifndef UARTMEM_SERVE_HTTP_GUARD_H
#define UARTMEM_SERVE_HTTP_GUARD_H

#include <string>
#include <vector>

namespace live {

// 32 hex digits from the system's random source.
std::string NewToken();

// HOST:PORT as browsers send them in Host for a server listening on host
// at port: the loopback names for a loopback address, else host itself.
std::vector<std::string> HostsFor(const std::string &host, unsigned port);

bool HostAllowed(const std::vector<std::string> &hosts, const std::string &host);
// An Origin of http://HOST:PORT for one of hosts; none at all is allowed
// (a script, curl: no page of any site sent it).
bool OriginAllowed(const std::vector<std::string> &hosts, const std::string &origin);

// In time that doesn't depend on where they differ.
bool SameToken(const std::string &expected, const std::string &given);

} // namespace live

#endif
