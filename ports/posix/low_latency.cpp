// Low latency asked of the port's driver (ASYNC_LOW_LATENCY through
// TIOCSSERIAL): a USB adapter of the FTDI kind then sends what it holds every
// millisecond instead of every 16, which one exchange at a time waits for.
// An unprivileged user may set the flag; a driver without the call (a
// pseudo-terminal) or one that refuses it is left as it is, quietly.
#include "ports/posix/posix_port.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {

// The flag as serial_struct's int field holds it.
constexpr int LOW_LATENCY = static_cast<int>(ASYNC_LOW_LATENCY);

} // namespace

bool AskLowLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & LOW_LATENCY) != 0)
        return false;
    serial.flags |= LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void EndLowLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & LOW_LATENCY) == 0)
        return;
    serial.flags &= ~LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}
