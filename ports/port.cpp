// The table of port kinds and the one port open: which kind holds it.
#include "ports/port.h"

#include "ports/comm/comm.h"
#include "ports/network/network.h"

#include <cstring>

namespace {

// Ahead of the devices, which take any name.
const PortKind *const BUILT_IN[] = {&NETWORK_PORTS, &COMM_PORTS};

// The kind of the port open. With none open, the devices' kind takes the
// calls, on no handle, and the system fails them as it always has.
const PortKind *held = &COMM_PORTS;
bool isOpen = false;
bool openFailed = false;

constexpr char DEVICE_PREFIX[] = "\\\\.\\";
constexpr std::size_t PREFIX_LENGTH = sizeof DEVICE_PREFIX - 1;

const PortKind &KindOf(const char *portName)
{
    for (const PortKind *const *k = EXTRA_PORT_KINDS; *k != nullptr; ++k)
        if ((*k)->names(portName))
            return **k;
    for (const PortKind *k : BUILT_IN)
        if (k->names == nullptr || k->names(portName))
            return *k;
    return COMM_PORTS;
}

bool Refused(DWORD *error, DWORD number)
{
    openFailed = true;
    *error = number;
    return false;
}

} // namespace

const char *PortPrefix(const char *portName)
{
    if (portName == NULL)
        return DEVICE_PREFIX;
    if (!KindOf(portName).device)
        return ""; // named as it was given
    return std::strncmp(portName, DEVICE_PREFIX, PREFIX_LENGTH) == 0 ? "" : DEVICE_PREFIX;
}

bool PortOpen(const char *portName, const PortSettings &settings, DWORD *error)
{
    PortClose();
    *error = 0;
    if (portName == NULL)
        return Refused(error, ERROR_INVALID_NAME);
    // Checked before any back end formats it: the Microsoft runtime's
    // bounded formatters end the process on overflow instead of truncating.
    if (std::strlen(PortPrefix(portName)) + std::strlen(portName) >= MAX_PATH)
        return Refused(error, ERROR_FILENAME_EXCED_RANGE);
    if (settings.rateMustTake && settings.baudRate < settings.minBaud)
        return Refused(error, ERROR_INVALID_PARAMETER);
    const PortKind &kind = KindOf(portName);
    if (!kind.open(portName, settings, error)) {
        openFailed = true;
        return false;
    }
    held = &kind;
    isOpen = true;
    return true;
}

BOOL PortClose()
{
    openFailed = false;
    if (!isOpen)
        return 0;
    const PortKind *closing = held;
    held = &COMM_PORTS; // whatever the close gives: never use a closed port
    isOpen = false;
    return closing->close();
}

bool PortIsOpen()
{
    return isOpen;
}

bool PortOpenFailed()
{
    return openFailed;
}

void PortReset()
{
    held = &COMM_PORTS;
    isOpen = false;
    openFailed = false;
    CommForget();
}

BOOL PortRead(void *buffer, DWORD count, DWORD *moved)
{
    return held->read(buffer, count, moved);
}

BOOL PortWrite(const void *buffer, DWORD count, DWORD *moved)
{
    return held->write(buffer, count, moved);
}

BOOL PortSetTimeouts(const COMMTIMEOUTS *timeouts)
{
    return held->setTimeouts(timeouts);
}

BOOL PortPurge(DWORD flags)
{
    return held->purge(flags);
}

BOOL PortClearError(DWORD *errors, COMSTAT *status)
{
    return held->clearError(errors, status);
}

bool PortReadsWhatHasCome()
{
    // The other kinds keep the bounds in their own reads.
    return held != &COMM_PORTS || CommReadsWhatHasCome();
}

std::intptr_t PortWaitable()
{
    return isOpen && held->waitable != nullptr ? held->waitable() : -1;
}
