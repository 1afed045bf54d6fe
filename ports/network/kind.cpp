// The network ports' row in the ports' table. No descriptor to wait on: the
// connection's bytes come through the Telnet decoder and a buffer of its
// own, so its socket being readable doesn't say a reply has come.
#include "ports/network/network.h"

namespace {

bool Open(const char *portName, const PortSettings &settings, DWORD *error)
{
    *error = NetworkOpen(portName, settings);
    return *error == 0;
}

} // namespace

extern const PortKind NETWORK_PORTS = {NetworkIsName, false,
                                       Open,          NetworkRead,
                                       NetworkWrite,  NetworkSetTimeouts,
                                       NetworkPurge,  NetworkClearError,
                                       NetworkClose,  nullptr};
