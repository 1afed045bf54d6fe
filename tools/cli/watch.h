// uartmem watch: words and registers polled until Ctrl-C.
#ifndef UARTMEM_CLI_WATCH_H
#define UARTMEM_CLI_WATCH_H

#include "commands.h"

struct WatchOptions {
    unsigned intervalMs = 500; // from one poll's start to the next's
    unsigned count = 0;        // polls, then it ends; 0: until Ctrl-C
};

// On a terminal, redraws them in place, marking what changed since the last
// poll; elsewhere, prints a line with the time for each change; with
// --json, one JSON object a poll. A name that fails is marked and the
// others still shown; the exit code is 1 if any poll had one fail (Ctrl-C
// makes it 130 in main).
int Watch(const Session &s, const std::vector<std::string> &names, const WatchOptions &o);

#endif
