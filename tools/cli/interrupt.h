// Ctrl-C (and SIGTERM) as a request to stop at the next safe point, so a
// long command can leave things tidy: a dump its part file removed, watch
// the terminal as it was.
#ifndef UARTMEM_CLI_INTERRUPT_H
#define UARTMEM_CLI_INTERRUPT_H

#include <chrono>

// From now on, Ctrl-C sets a flag instead of ending the process.
void CatchInterrupt();
bool Interrupted();

// Sleeps until deadline in one wait, or until Ctrl-C comes (at once if it
// came before). False when interrupted.
bool SleepUntil(std::chrono::steady_clock::time_point deadline);

#endif
