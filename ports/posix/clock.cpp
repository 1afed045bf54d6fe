// Time: a clock that only moves forward, and sleeping on it.
#include "ports/posix/wincomm.h"

#include <cerrno>
#include <ctime>

namespace {

timespec Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

} // namespace

ULONGLONG GetTickCount64()
{
    const timespec t = Now();
    return static_cast<ULONGLONG>(t.tv_sec) * 1000 + static_cast<ULONGLONG>(t.tv_nsec) / 1000000;
}

// Until an absolute time, so that a signal's wake-up doesn't stretch it.
void Sleep(DWORD milliseconds)
{
    timespec until = Now();
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
