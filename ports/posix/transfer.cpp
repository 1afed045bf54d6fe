// ReadFile and WriteFile on a port, bounded by its COMMTIMEOUTS as Windows
// bounds them. The descriptor is non-blocking; every wait is a poll, so a
// wait costs no CPU.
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
    bool total = false;          // the call ends at `deadline`
    Clock::time_point deadline{};
    DWORD interval = 0;          // reads: longest gap between bytes, 0 for none
    bool anyByte = false;        // reads: come back as soon as something arrived
    bool immediate = false;      // reads: come back with what is already there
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

BOOL Move(HANDLE handle, unsigned char *buffer, DWORD count, DWORD *moved, bool reading)
{
    if (moved != nullptr)
        *moved = 0;
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    if (moved == nullptr || (buffer == nullptr && count > 0))
        return FailWithError(ERROR_INVALID_PARAMETER);
    const auto start = Clock::now();
    const Bound bound = BoundOf(port->timeouts, count, reading, start);
    auto lastByte = start;
    DWORD done = 0;
    // A reply is seldom there the moment it is asked for: a read waits
    // first. A write tries first, since the line usually has room.
    bool wait = reading;
    while (done < count) {
        if (reading && port->aheadStart < port->aheadEnd) {
            const DWORD take = std::min(count - done, port->aheadEnd - port->aheadStart);
            std::copy_n(port->ahead + port->aheadStart, take, buffer + done);
            port->aheadStart += take;
            done += take;
            if (bound.anyByte)
                break;
            wait = true; // all that was waiting has been taken
            continue;
        }
        if (wait) {
            const int ms = bound.immediate ? 0 : WaitMs(bound, done, lastByte);
            if (ms == 0 && !bound.immediate)
                break; // the bound has passed
            pollfd p{port->fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
            const int ready = poll(&p, 1, ms);
            if (ready < 0 && errno != EINTR)
                return FailWithErrno(errno);
            if (ready == 0 && bound.immediate)
                break;
            if (ready <= 0)
                continue;
            if (!(p.revents & p.events)) // hang-up or error, nothing to move
                return FailWithError(p.revents & POLLNVAL ? ERROR_INVALID_HANDLE : ERROR_NOT_READY);
        }
        // A read takes all that is waiting, up to the room ahead.
        const ssize_t n = reading ? read(port->fd, port->ahead, sizeof port->ahead)
                                  : write(port->fd, buffer + done, count - done);
        if (n > 0 && reading) {
            port->aheadStart = 0;
            port->aheadEnd = static_cast<DWORD>(n);
            if (bound.interval != 0)
                lastByte = Clock::now();
            wait = false;
            continue;
        }
        if (n > 0) { // a write: reads have gone to the buffer ahead
            done += static_cast<DWORD>(n);
            wait = false;
            continue;
        }
        if (n == 0) // end of file on a tty: the other end hung up
            return FailWithError(ERROR_NOT_READY);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return FailWithErrno(errno);
        wait = true;
    }
    *moved = done;
    return 1;
}

} // namespace

BOOL ReadFile(HANDLE handle, void *buffer, DWORD count, DWORD *moved, void * /*overlapped*/)
{
    return Move(handle, static_cast<unsigned char *>(buffer), count, moved, true);
}

BOOL WriteFile(HANDLE handle, const void *buffer, DWORD count, DWORD *moved,
               void * /*overlapped*/)
{
    // write() only reads from the buffer; the shared loop takes it non-const.
    return Move(handle, static_cast<unsigned char *>(const_cast<void *>(buffer)), count, moved,
                false);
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
