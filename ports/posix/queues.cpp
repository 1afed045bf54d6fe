// The port's queues: their sizes, emptying them, and what they hold.
#include "ports/posix/posix_port.h"

#include <cerrno>
#include <linux/serial.h>
#include <sys/ioctl.h>

BOOL SetupComm(HANDLE handle, DWORD /*inQueue*/, DWORD /*outQueue*/)
{
    // The kernel sizes tty queues itself.
    return PortFromHandle(handle) != nullptr;
}

BOOL PurgeComm(HANDLE handle, DWORD flags)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    // Transfers here are synchronous, so there is never one to abort. A
    // pseudo-terminal hands what is written straight to the far end: it has
    // no output queue, and flushing one would discard bytes already sent.
    bool input = (flags & PURGE_RXCLEAR) != 0;
    if (input)
        port->aheadStart = port->aheadEnd = 0;
    const bool output = (flags & PURGE_TXCLEAR) != 0 && !IsPseudoTerminal(port->fd);
    // An empty input queue needs no flush, and the flush is not free: it
    // waits for the tty's buffer work, which costs every read on a fast line.
    int waiting = 0;
    if (input && !output && ioctl(port->fd, FIONREAD, &waiting) == 0 && waiting == 0)
        input = false;
    if (!input && !output)
        return 1;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    return tcflush(port->fd, queue) == 0 ? 1 : FailWithErrno(errno);
}

bool ReadLineErrorCounts(int fd, LineErrorCounts &counts)
{
    serial_icounter_struct c{};
    if (ioctl(fd, TIOCGICOUNT, &c) != 0)
        return false;
    counts = LineErrorCounts{c.frame, c.parity, c.overrun, c.buf_overrun, c.brk};
    return true;
}

DWORD LineErrorsBetween(const LineErrorCounts &before, const LineErrorCounts &after)
{
    // The counts only grow, but wrap: any change is a new error.
    DWORD mask = 0;
    if (after.frame != before.frame)
        mask |= CE_FRAME;
    if (after.parity != before.parity)
        mask |= CE_RXPARITY;
    if (after.overrun != before.overrun)
        mask |= CE_OVERRUN;
    if (after.bufOverrun != before.bufOverrun)
        mask |= CE_RXOVER;
    if (after.brk != before.brk)
        mask |= CE_BREAK;
    return mask;
}

// The line errors since the last call, from the driver's counts where it
// keeps them (a raw line delivers the bytes themselves as data, or not at
// all); and the queues' fill when asked.
BOOL ClearCommError(HANDLE handle, DWORD *errors, COMSTAT *status)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    DWORD mask = 0;
    LineErrorCounts now{};
    if (port->countsErrors && ReadLineErrorCounts(port->fd, now)) {
        mask = LineErrorsBetween(port->lastCounts, now);
        port->lastCounts = now;
    }
    if (errors != nullptr)
        *errors = mask;
    if (status == nullptr)
        return 1;
    *status = COMSTAT{};
    int in = 0, out = 0;
    if (ioctl(port->fd, FIONREAD, &in) != 0 || ioctl(port->fd, TIOCOUTQ, &out) != 0)
        return FailWithErrno(errno);
    status->cbInQue = static_cast<DWORD>(in) + port->aheadEnd - port->aheadStart;
    status->cbOutQue = static_cast<DWORD>(out);
    return 1;
}
