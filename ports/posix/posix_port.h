// What the POSIX stand-in's own files share: the table of open ports behind
// the handles it gives out, its last-error slot, which devices are ports, and
// raw-line set-up.
#ifndef UARTMEM_PLATFORM_POSIX_PORT_H
#define UARTMEM_PLATFORM_POSIX_PORT_H

#include "ports/posix/wincomm.h"

#include <cstddef>
#include <sys/types.h>
#include <termios.h>

// The driver's counts of line errors since the port came up (TIOCGICOUNT),
// where it keeps them: the 8250/16550 family and the common USB adapters'
// drivers do; a pseudo-terminal doesn't.
struct LineErrorCounts {
    int frame, parity, overrun, bufOverrun, brk;
};

struct PosixPort {
    int fd;
    COMMTIMEOUTS timeouts;
    bool countsErrors;          // learnt once, at open
    LineErrorCounts lastCounts; // as the last ClearCommError (or the open) read them
    // Bytes read from the tty but not yet given to a ReadFile: one read()
    // takes all that is waiting (several replies, an adapter's packet), and
    // the next ReadFiles are served from here without a system call.
    unsigned char ahead[256];
    DWORD aheadStart, aheadEnd;
    bool lowLatencySet; // by the open, to be undone at the close
    // The same tty opened again, blocking: a read there waits for the first
    // bytes itself and brings them in the same call, for TTY_WAIT_MS at
    // most (-1 when the second open failed: reads then poll first).
    int readFd;
};

// How long a read on the blocking description waits before it comes back
// with nothing: the tty's VTIME, in tenths of a second.
constexpr int TTY_WAIT_MS = 100;

// Asks the driver for low latency; whether it was off and now is on (what
// the close then undoes). Quietly nothing where the driver has no such
// setting or refuses it.
bool AskLowLatency(int fd);
void EndLowLatency(int fd);

// The driver's counts now; false when it keeps none.
bool ReadLineErrorCounts(int fd, LineErrorCounts &counts);
// ClearCommError's mask (CE_FRAME, ...) for the errors counted between two
// readings.
DWORD LineErrorsBetween(const LineErrorCounts &before, const LineErrorCounts &after);

// The port behind a handle, or nullptr (last error ERROR_INVALID_HANDLE)
// when the handle isn't one this layer gave out and still has open.
PosixPort *PortFromHandle(HANDLE handle);

// Records error as the last error and gives FALSE, for `return FailWithError(...)`.
BOOL FailWithError(DWORD error);
BOOL FailWithErrno(int err);
DWORD WindowsErrorFromErrno(int err);

// The device path that \\.\NAME stands for (/dev/NAME, or NAME itself when
// it begins with /dev/) into path; 0, or the error number to report: a name
// with a ".." component, or none at all, names no port.
DWORD DevicePathOf(const char *fileName, char *path, std::size_t size);
// Whether the character device with this number is a terminal.
bool IsTerminalDevice(dev_t device);
bool IsPseudoTerminal(int fd);

// A binary line: no echo, no line editing, no signals, no translation of
// bytes, no XON/XOFF, and the modem lines left up when it is closed. Keeps
// the speed, character format and handshake.
void MakeRaw(termios &tio);

// A DCB as termios and the modem-control lines (TIOCM_*) describe the line.
void DcbFromTermios(const termios &tio, int lines, DCB &dcb);
// Puts dcb into tio (a raw line always); false when termios can't express
// it. A rate with no Bnnn constant is left for SetExactRate.
bool TermiosFromDcb(const DCB &dcb, termios &tio);

#endif
