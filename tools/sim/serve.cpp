#include "serve.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

constexpr Nanos MS = 1000000;

Nanos Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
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
    std::vector<std::uint8_t> out; // due at the host, not yet taken by the terminal
    std::uint8_t buf[4096];
    std::size_t logged = 0;
    while (!stop) {
        // Wake for the host's bytes, room for ours, or the next bytes due at
        // the host (in runs, not byte by byte: the line keeps each byte's
        // time either way), whose time is absolute, so late wake-ups don't
        // add up.
        Nanos wait = 100 * MS;
        const Nanos next = line.NextDelivery();
        if (next >= 0)
            wait = std::clamp<Nanos>(next - Now(), 0, wait);
        pollfd p{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        const timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                               static_cast<long>(wait % 1'000'000'000)};
        const int ready = ppoll(&p, 1, &timeout, nullptr);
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
