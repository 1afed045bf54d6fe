// Serving a Target on a terminal: the line model's clock against the real one.
#ifndef UARTMEM_SIM_SERVE_H
#define UARTMEM_SIM_SERVE_H

#include "line.h"
#include "target.h"

#include <atomic>
#include <cstdio>

namespace sim {

enum class Ended { STOPPED, HUNG_UP };

// Serves until stop is set, checking it at least every 100 ms. fd is the
// target's end of the line; log, when not null, gets one line per record
// (the target must keep its records for that). With endOnHangUp, a line
// whose far end has gone ends the serving; without, a pseudo-terminal with
// no host on it for now is waited on.
Ended Serve(int fd, Target &target, const Pacing &pacing, const std::atomic<bool> &stop,
            std::FILE *log = nullptr, bool endOnHangUp = false);

} // namespace sim

#endif
