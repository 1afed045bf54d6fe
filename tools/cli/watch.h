// uartmem watch: words and registers polled until Ctrl-C.
#ifndef UARTMEM_CLI_WATCH_H
#define UARTMEM_CLI_WATCH_H

#include "commands.h"

// On a terminal, redraws them in place, marking what changed since the last
// poll; elsewhere, prints a line with the time for each change.
int Watch(const Session &s, const std::vector<std::string> &names, unsigned intervalMs);

#endif
