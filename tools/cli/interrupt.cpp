#include "interrupt.h"

#include <csignal>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t interrupted = 0;

// What a sleep waits on besides its deadline, so that Ctrl-C ends it at
// once without the sleeper waking to look: an event that the handler (on a
// thread of its own on Windows) sets, or a pipe it writes a byte into.
#ifdef _WIN32
HANDLE wake = NULL;
#else
int wake[2] = {-1, -1};
#endif

void Note(int)
{
    interrupted = 1;
#ifdef _WIN32
    if (wake != NULL)
        SetEvent(wake);
#else
    if (wake[1] >= 0) {
        const int saved = errno;
        const ssize_t ignored = write(wake[1], "", 1);
        (void)ignored; // a full pipe already wakes the sleeper
        errno = saved;
    }
#endif
}

} // namespace

void CatchInterrupt()
{
#ifdef _WIN32
    if (wake == NULL)
        wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
#else
    if (wake[0] < 0 && pipe(wake) == 0) {
        for (int fd : wake) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
#endif
    std::signal(SIGINT, Note);
    std::signal(SIGTERM, Note);
}

bool Interrupted()
{
    return interrupted != 0;
}

bool SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    using std::chrono::milliseconds;
    for (auto now = std::chrono::steady_clock::now(); !Interrupted() && now < deadline;
         now = std::chrono::steady_clock::now()) {
        // Rounded up, so the one wait is seldom followed by another.
        const auto ms = std::chrono::ceil<milliseconds>(deadline - now).count();
#ifdef _WIN32
        if (wake != NULL)
            WaitForSingleObject(wake, static_cast<DWORD>(ms));
        else
            Sleep(static_cast<DWORD>(ms));
#else
        pollfd p{wake[0], POLLIN, 0};
        poll(&p, wake[0] >= 0 ? 1 : 0, static_cast<int>(ms));
#endif
    }
    return !Interrupted();
}
