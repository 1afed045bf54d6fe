// ReadFile and WriteFile on a port, bounded by its COMMTIMEOUTS as Windows
// bounds them. Every wait costs no CPU: a read waits in read() itself on the
// port's blocking description, which the tty ends after TTY_WAIT_MS with
// nothing (so the wait and the take are one call), and in poll for a bound's
// last fraction of that; a write tries first and polls only when the line is
// full.
#include "ports/posix/posix_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// When a call must come back, worked out once when it starts so that a
// signal interrupting a wait never restarts the bound.
struct Bound {
    bool total = false; // the call ends at `deadline`
    Clock::time_point deadline{};
    DWORD interval = 0;     // reads: longest gap between bytes, 0 for none
    bool anyByte = false;   // reads: come back as soon as something arrived
    bool immediate = false; // reads: come back with what is already there
};

Bound BoundOf(const COMMTIMEOUTS &t, DWORD count, bool reading, Clock::time_point start)
{
    Bound b;
    const DWORD multiplier = reading ? t.ReadTotalTimeoutMultiplier : t.WriteTotalTimeoutMultiplier;
    const DWORD constant = reading ? t.ReadTotalTimeoutConstant : t.WriteTotalTimeoutConstant;
    std::uint64_t totalMs = static_cast<std::uint64_t>(multiplier) * count + constant;
    if (reading && t.ReadIntervalTimeout == MAXDWORD) {
        if (multiplier == 0 && constant == 0) {
            b.immediate = true;
            return b;
        }
        if (multiplier == MAXDWORD && constant != 0 && constant != MAXDWORD) {
            b.anyByte = true;
            totalMs = constant;
        }
    } else if (reading) {
        b.interval = t.ReadIntervalTimeout;
    }
    if (multiplier != 0 || constant != 0) {
        b.total = true;
        b.deadline = start + Millis(totalMs);
    }
    return b;
}

// Milliseconds to wait for the next byte: -1 for ever, 0 when the call is over.
int WaitMs(const Bound &b, DWORD moved, Clock::time_point lastByte)
{
    const auto now = Clock::now();
    std::int64_t wait = -1;
    const auto until = [&](Clock::time_point end) {
        const auto left = std::chrono::ceil<Millis>(end - now).count();
        const std::int64_t ms = left > 0 ? left : 0;
        wait = wait < 0 ? ms : std::min(wait, ms);
    };
    if (b.total)
        until(b.deadline);
    if (b.interval != 0 && moved > 0)
        until(lastByte + Millis(b.interval));
    return static_cast<int>(std::min<std::int64_t>(wait, 1 << 30));
}

// Moves what was read ahead into buffer, up to count; how many.
DWORD TakeAhead(PosixPort &port, unsigned char *buffer, DWORD count)
{
    const DWORD take = std::min(count, port.aheadEnd - port.aheadStart);
    std::copy_n(port.ahead + port.aheadStart, take, buffer);
    port.aheadStart += take;
    return take;
}

// What a read() gave: 1 when bytes came (now in the read-ahead), 0 when
// none did, -1 on failure (the last error set).
int Filled(PosixPort &port, ssize_t n)
{
    if (n > 0) {
        port.aheadStart = 0;
        port.aheadEnd = static_cast<DWORD>(n);
        return 1;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    // End of file on a tty: the other end hung up.
    n < 0 ? FailWithErrno(errno) : FailWithError(ERROR_NOT_READY);
    return -1;
}

// Fails the call for a descriptor that polled as hung up or broken.
int Broken(short revents)
{
    FailWithError(revents & POLLNVAL ? ERROR_INVALID_HANDLE : ERROR_NOT_READY);
    return -1;
}

// A read on the blocking description that brought nothing: its 0.1 s
// passed, or the tty has hung up and will say so at once for ever.
int QuietOrGone(const PosixPort &port)
{
    pollfd p{port.fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
        return Broken(p.revents);
    return 0;
}

// Reads what has come into the read-ahead, waiting up to ms for it (-1: for
// ever, 0: not at all). As Filled.
int Fill(PosixPort &port, int ms)
{
    if (ms != 0 && port.readFd >= 0 && (ms < 0 || ms >= TTY_WAIT_MS)) {
        const ssize_t n = read(port.readFd, port.ahead, sizeof port.ahead);
        return n == 0 ? QuietOrGone(port) : Filled(port, n);
    }
    if (ms != 0) {
        pollfd p{port.fd, POLLIN, 0};
        const int ready = poll(&p, 1, ms);
        if (ready < 0 && errno != EINTR) {
            FailWithErrno(errno);
            return -1;
        }
        if (ready <= 0)
            return 0;
        if (!(p.revents & POLLIN)) // hang-up or error, nothing to read
            return Broken(p.revents);
    }
    return Filled(port, read(port.fd, port.ahead, sizeof port.ahead));
}

BOOL Read(PosixPort &port, unsigned char *buffer, DWORD count, DWORD *moved)
{
    const auto start = Clock::now();
    const Bound bound = BoundOf(port.timeouts, count, true, start);
    auto lastByte = start;
    DWORD done = 0;
    bool looked = false; // immediate: a look that found nothing more
    while (done < count) {
        if (port.aheadStart < port.aheadEnd) {
            done += TakeAhead(port, buffer + done, count - done);
            if (bound.anyByte)
                break;
            continue;
        }
        const int ms = bound.immediate ? 0 : WaitMs(bound, done, lastByte);
        if ((ms == 0 && !bound.immediate) || looked)
            break; // the bound has passed, or nothing more is there
        const int got = Fill(port, ms);
        if (got < 0)
            return 0;
        looked = bound.immediate && got == 0;
        if (got > 0 && bound.interval != 0)
            lastByte = Clock::now();
    }
    *moved = done;
    return 1;
}

BOOL Write(PosixPort &port, const unsigned char *buffer, DWORD count, DWORD *moved)
{
    const Bound bound = BoundOf(port.timeouts, count, false, Clock::now());
    DWORD done = 0;
    // The line usually has room: a write tries first and waits only when full.
    while (done < count) {
        const ssize_t n = write(port.fd, buffer + done, count - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n == 0) // end of file on a tty: the other end hung up
            return FailWithError(ERROR_NOT_READY);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return FailWithErrno(errno);
        const int ms = WaitMs(bound, done, Clock::time_point{});
        if (ms == 0)
            break; // the bound has passed
        pollfd p{port.fd, POLLOUT, 0};
        const int ready = poll(&p, 1, ms);
        if (ready < 0 && errno != EINTR)
            return FailWithErrno(errno);
        if (ready > 0 && !(p.revents & POLLOUT)) // hang-up or error
            return FailWithError(p.revents & POLLNVAL ? ERROR_INVALID_HANDLE : ERROR_NOT_READY);
    }
    *moved = done;
    return 1;
}

// The port behind a call, its arguments checked; nullptr (last error set)
// when they don't hold.
PosixPort *CallPort(HANDLE handle, const void *buffer, DWORD count, DWORD *moved)
{
    if (moved != nullptr)
        *moved = 0;
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return nullptr;
    if (moved == nullptr || (buffer == nullptr && count > 0)) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return port;
}

} // namespace

BOOL ReadFile(HANDLE handle, void *buffer, DWORD count, DWORD *moved, void * /*overlapped*/)
{
    PosixPort *port = CallPort(handle, buffer, count, moved);
    return port != nullptr && Read(*port, static_cast<unsigned char *>(buffer), count, moved);
}

BOOL WriteFile(HANDLE handle, const void *buffer, DWORD count, DWORD *moved, void * /*overlapped*/)
{
    PosixPort *port = CallPort(handle, buffer, count, moved);
    return port != nullptr &&
           Write(*port, static_cast<const unsigned char *>(buffer), count, moved);
}

BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS *timeouts)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    if (timeouts == nullptr)
        return FailWithError(ERROR_INVALID_PARAMETER);
    port->timeouts = *timeouts;
    return 1;
}
