// The port's queues: their sizes, emptying them, and what they hold.
#include "platform/posix_port.h"

#include <cerrno>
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

// The kernel keeps no line errors for a reader to clear: a framing error or
// a break arrives as data (or not at all) on a raw line.
BOOL ClearCommError(HANDLE handle, DWORD *errors, COMSTAT *status)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    if (errors != nullptr)
        *errors = 0;
    if (status == nullptr)
        return 1;
    *status = COMSTAT{};
    int in = 0, out = 0;
    if (ioctl(port->fd, FIONREAD, &in) != 0 || ioctl(port->fd, TIOCOUTQ, &out) != 0)
        return FailWithErrno(errno);
    status->cbInQue = static_cast<DWORD>(in);
    status->cbOutQue = static_cast<DWORD>(out);
    return 1;
}
