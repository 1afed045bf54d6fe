// Serving a Target on a terminal: the line model's clock against the real one.
#ifndef UARTMEM_SIM_SERVE_H
#define UARTMEM_SIM_SERVE_H

#include "line.h"
#include "target.h"

#include <atomic>
#include <cstdio>

namespace sim {

// Serves until stop is set, checking it at least every 100 ms. fd is the
// target's end of the line; log, when not null, gets one line per record
// (the target must keep its records for that).
void Serve(int fd, Target &target, const Pacing &pacing, const std::atomic<bool> &stop,
           std::FILE *log = nullptr);

} // namespace sim

#endif
