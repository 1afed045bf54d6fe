#include "serve.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

void Sleep(std::chrono::microseconds us)
{
    if (us.count() > 0)
        std::this_thread::sleep_for(us);
}

// How long bytes take on a line at this rate, 8N1: 10 bit times a byte.
std::chrono::microseconds ByteTimes(std::size_t bytes, unsigned baud)
{
    return std::chrono::microseconds(bytes * 10'000'000ull / baud);
}

bool WriteAll(int fd, const std::uint8_t *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void SendReply(int fd, const Reply &late, const Pacing &pacing)
{
    const Bytes &reply = late.bytes;
    Sleep(std::chrono::milliseconds(pacing.delayMs + static_cast<int>(late.lateMs)));
    std::size_t at = 0;
    for (std::size_t piece = 0; at < reply.size(); ++piece) {
        if (piece > 0)
            Sleep(std::chrono::milliseconds(pacing.gapMs));
        const bool last = piece + 1 >= pacing.split.size();
        const std::size_t size =
            last ? reply.size() - at : std::min(pacing.split[piece], reply.size() - at);
        if (!WriteAll(fd, reply.data() + at, size))
            return;
        if (pacing.baud != 0)
            Sleep(ByteTimes(size, pacing.baud));
        at += size;
    }
}

// The record's bytes as they came, then what they mean.
void Log(std::FILE *log, const Record &r)
{
    const RecordBytes b = Encode(r);
    std::fprintf(log, "rx");
    for (std::size_t i = 0; i < b.size(); ++i)
        std::fprintf(log, i % 4 == 0 ? " %02x" : "%02x", b[i]);
    const char *kind = r.code == CMD_READ ? "read" : r.code == CMD_WRITE ? "write" : "ignored";
    std::fprintf(log, " %s address=0x%08x data=0x%08x\n", kind, static_cast<unsigned>(r.address),
                 static_cast<unsigned>(r.data));
    std::fflush(log);
}

} // namespace

void Serve(int fd, Target &target, const Pacing &pacing, const std::atomic<bool> &stop,
           std::FILE *log)
{
    std::uint8_t buf[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready <= 0)
            continue;
        if (!(p.revents & POLLIN)) {
            // The host's end is closed for now (between two hosts); wait.
            Sleep(std::chrono::milliseconds(20));
            continue;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                Sleep(std::chrono::milliseconds(20));
            continue;
        }
        if (pacing.baud != 0) // the bytes took this long to arrive on a real line
            Sleep(ByteTimes(static_cast<std::size_t>(n), pacing.baud));
        const std::size_t logged = target.Received().size();
        const std::vector<Reply> replies = target.Feed(buf, static_cast<std::size_t>(n));
        if (log != nullptr)
            for (std::size_t i = logged; i < target.Received().size(); ++i)
                Log(log, target.Received()[i]);
        for (const Reply &reply : replies)
            SendReply(fd, reply, pacing);
    }
}

} // namespace sim
