// How the server is asked to stop: SIGINT (Ctrl-C) or SIGTERM on POSIX; on
// Windows the console's Ctrl-C, and Ctrl-Break, its window closing, logoff
// or shutdown.
#ifndef UARTMEM_SERVE_STOP_H
#define UARTMEM_SERVE_STOP_H

// From here on a stop is noted, not acted on; a broken connection is an
// error to handle, not a signal.
void CatchStops();
bool StopAsked();
// The exit code the stop asks for: 130 for Ctrl-C, 0 otherwise.
int StopCode();

#endif
