// Ctrl-C (and SIGTERM) as a request to stop at the next safe point, so a
// long command can leave things tidy: a dump its part file removed, watch
// the terminal as it was.
#ifndef UARTMEM_CLI_INTERRUPT_H
#define UARTMEM_CLI_INTERRUPT_H

// From now on, Ctrl-C sets a flag instead of ending the process.
void CatchInterrupt();
bool Interrupted();

#endif
