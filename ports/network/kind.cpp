// The network ports' row in the ports' table.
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
                                       NetworkClose,  NetworkWaitable};
