#include "awake.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr Nanos US = 1000;

// Awake time saved up while there was nothing to wait for; a long quiet
// spell doesn't buy a long spell awake.
constexpr Nanos MOST_CREDIT = 20'000 * US;
// Wakes earlier than the lateness seen by this much, and never by more
// than MOST_LEAD: a sleep that ends later than that is the machine's, not
// the sim's, to answer for.
constexpr Nanos SPARE_LEAD = 10 * US, MOST_LEAD = 500 * US;

timespec Span(Nanos t)
{
    t = std::max<Nanos>(t, 0);
    return {static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
}

} // namespace

Nanos Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Awake::Awake(double share) : share_(share), last_(Now()), late_(50 * US) {}

bool Awake::Spare(Nanos now)
{
    credit_ = std::min(MOST_CREDIT,
                       credit_ + static_cast<Nanos>(share_ * static_cast<double>(now - last_)));
    last_ = now;
    return share_ > 0 && credit_ > 0;
}

int Awake::Sleep(pollfd &p, Nanos until, bool deaf)
{
    const short events = p.events;
    if (deaf)
        p.events = static_cast<short>(events & ~POLLIN);
    const timespec timeout = Span(until - Now());
    int ready = ppoll(&p, 1, &timeout, nullptr);
    p.events = events;
    if (ready != 0)
        return ready;
    // A high estimate: up at once, down slowly.
    const Nanos late = std::min(Now() - until, 2 * MOST_LEAD);
    late_ += late > late_ ? (late - late_) / 4 : -(late_ - late) / 64;
    if (deaf && (events & POLLIN)) {
        const timespec zero{0, 0};
        ready = ppoll(&p, 1, &zero, nullptr);
    }
    return ready;
}

int Awake::Spin(pollfd &p, Nanos until)
{
    const timespec zero{0, 0};
    for (Nanos was = Now();;) {
        const int ready = ppoll(&p, 1, &zero, nullptr);
        const Nanos now = Now();
        credit_ -= now - was;
        was = now;
        if (ready != 0 || now >= until)
            return ready;
        if (!Spare(now))
            return Sleep(p, until, false);
    }
}

int Awake::Wait(pollfd &p, const Moment &m, Nanos most)
{
    const Nanos now = Now();
    const Nanos end = m.at >= 0 ? std::min(m.at, now + most) : now + most;
    if (m.onTime && m.at == end && Spare(now)) {
        const Nanos wake = m.at - std::min(late_ + SPARE_LEAD, MOST_LEAD);
        if (now < wake)
            if (const int ready = Sleep(p, wake, m.deaf))
                return ready;
        return Spin(p, m.at);
    }
    return Sleep(p, end, m.deaf);
}

} // namespace sim
