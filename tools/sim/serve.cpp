#include "serve.h"

#include "awake.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

constexpr Nanos MS = 1000000, US = 1000;

// How long a host takes to answer what reaches it (a wake-up, a write, the
// host's own wake-ups on a loaded machine): a target that will be busy
// for longer than that past a hand-over doesn't wait on the host's answer.
constexpr Nanos REACTION = 300 * US;
// The longest sleep that may leave the host's bytes unread, and what it
// leaves for waking late.
constexpr Nanos DEAF_MOST = 1 * MS, DEAF_SPARE = 20 * US;

// Whether the target's next work is the host's answer to what reaches it at
// `at`, which the host then waits on.
bool HostAwaited(const Line &line, Nanos at)
{
    const Nanos busy = line.BusyUntil();
    return busy < 0 || busy < at + line.RecordTime() + REACTION;
}

// What the next wait is for: the line's next hand-over; whether the host
// waits on it; whether the host's bytes may go unread until then (they
// would reach the target no sooner: far fewer wake-ups on a busy line).
Moment NextMoment(const Line &line, const Awake &awake)
{
    Moment m;
    m.at = line.NextDelivery();
    if (m.at < 0)
        return m;
    m.onTime = HostAwaited(line, m.at);
    m.deaf = m.at - Now() <= DEAF_MOST && line.DeafUntil() >= m.at + 2 * awake.Late() + DEAF_SPARE;
    return m;
}

// The record's bytes as they came, then what they mean.
void Log(std::FILE *log, const Record &r)
{
    const RecordBytes b = Encode(r);
    std::fprintf(log, "rx");
    for (std::size_t i = 0; i < b.size(); ++i)
        std::fprintf(log, i % 4 == 0 ? " %02x" : "%02x", b[i]);
    const char *kind = r.code == UARTMEM_CMD_READ    ? "read"
                       : r.code == UARTMEM_CMD_WRITE ? "write"
                                                     : "ignored";
    std::fprintf(log, " %s address=0x%08x data=0x%08x\n", kind, static_cast<unsigned>(r.address),
                 static_cast<unsigned>(r.data));
    std::fflush(log);
}

} // namespace

Ended Serve(int fd, Target &target, const Pacing &pacing, const std::atomic<bool> &stop,
            std::FILE *log, bool endOnHangUp)
{
    // Wake on time: the default 50 us of timer slack, paid at each of the
    // line's events, would slow a line at 115200 by a tenth.
    prctl(PR_SET_TIMERSLACK, 1000UL);
    Line line(target, pacing);
    Awake awake(pacing.awake);
    std::vector<std::uint8_t> out; // due at the host, not yet taken by the terminal
    std::uint8_t buf[4096];
    std::size_t logged = 0;
    while (!stop) {
        // Wake for the host's bytes, room for ours, or the next bytes due at
        // the host (in runs, not byte by byte: the line keeps each byte's
        // time either way), whose time is absolute, so late wake-ups don't
        // add up.
        pollfd p{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        const int ready = awake.Wait(p, NextMoment(line, awake), 100 * MS);
        if (ready > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                line.FromHost(buf, static_cast<std::size_t>(n), Now());
            // A tty whose far end has gone reads as 0 or EIO, and polls ready
            // for ever.
            else if (endOnHangUp && (n == 0 || errno == EIO))
                return Ended::HUNG_UP;
        } else if (ready > 0 && endOnHangUp && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            return Ended::HUNG_UP;
        } else if (ready > 0 && !(p.revents & POLLOUT)) {
            // The host's end is closed for now (between two hosts); wait.
            const timespec pause{0, 20 * MS};
            nanosleep(&pause, nullptr);
        }
        const std::vector<std::uint8_t> due = line.Advance(Now());
        // Logged before the replies go, so a host that has its answer finds
        // the record in the log.
        if (log != nullptr)
            for (; logged < target.Received().size(); ++logged)
                Log(log, target.Received()[logged]);
        out.insert(out.end(), due.begin(), due.end());
        if (!out.empty()) {
            const ssize_t n = write(fd, out.data(), out.size());
            if (n > 0)
                out.erase(out.begin(), out.begin() + n);
        }
    }
    return Ended::STOPPED;
}

} // namespace sim
