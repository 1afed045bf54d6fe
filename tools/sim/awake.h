// How the sim waits for the line's next moment. A process that sleeps
// wakes some tens of microseconds late (more on a virtual machine whose idle
// processors halt): at 115200 an exchange is 2.08 ms of line, and such a
// wake-up an exchange costs a twentieth of it. So where the host is waiting
// on a hand-over, the sim sleeps until just before it and stays awake until
// it (the bytes still go no sooner than the line model says), within a
// share of a core; past that share, it sleeps until the moment as before.
#ifndef UARTMEM_SIM_AWAKE_H
#define UARTMEM_SIM_AWAKE_H

#include "line.h"

#include <poll.h>

namespace sim {

Nanos Now(); // CLOCK_MONOTONIC

// What one wait is for.
struct Moment {
    Nanos at = -1;       // the line's next hand-over, absolute; -1: none due
    bool onTime = false; // the host waits on it: be awake when it comes
    bool deaf = false;   // the host's bytes may wait until then to be read
};

class Awake {
public:
    // share: the most of a core spent awake waiting (0: never).
    explicit Awake(double share);

    // Waits on p until m.at (at most `most` from now) or p is ready, as
    // ppoll does, and gives its result with p.revents set. p.events is what
    // is waited for; with m.deaf a sleep leaves POLLIN out, and looks for
    // it once on waking.
    int Wait(pollfd &p, const Moment &m, Nanos most);

    // How late a sleep ends, as the sim has seen lately (a high estimate).
    Nanos Late() const { return late_; }

private:
    int Sleep(pollfd &p, Nanos until, bool deaf);
    int Spin(pollfd &p, Nanos until);
    bool Spare(Nanos now);

    double share_;
    Nanos credit_ = 0; // awake time that may still be spent
    Nanos last_ = 0;   // when the credit was last brought up to date
    Nanos late_;
};

} // namespace sim

#endif
