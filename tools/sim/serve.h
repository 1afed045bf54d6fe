// Serving a Target on a terminal: reading the line, timing the replies.
#ifndef UARTMEM_SIM_SERVE_H
#define UARTMEM_SIM_SERVE_H

#include "target.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace sim {

// How replies go out on the line.
struct Pacing {
    std::vector<std::size_t> split; // piece sizes, e.g. {5, 7}; empty: one piece
    int gapMs = 0;                  // pause between pieces
    int delayMs = 0;                // pause before each reply
    unsigned baud = 0;              // pace both ways at this line rate, 8N1 (0: no pacing)
};

// Serves until stop is set, checking it at least every 100 ms. fd is the
// target's end of the line; log, when not null, gets one line per record.
void Serve(int fd, Target &target, const Pacing &pacing, const std::atomic<bool> &stop,
           std::FILE *log = nullptr);

} // namespace sim

#endif
