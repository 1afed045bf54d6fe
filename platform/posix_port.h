// What the POSIX stand-in's own files share: the table of open ports behind
// the handles it gives out, its last-error slot, and raw-line set-up.
#ifndef UARTMEM_PLATFORM_POSIX_PORT_H
#define UARTMEM_PLATFORM_POSIX_PORT_H

#include "platform/wincomm.h"

#include <termios.h>

struct PosixPort {
    int fd;
    bool exclusive; // TIOCEXCL was set and is cleared again on close
    COMMTIMEOUTS timeouts;
};

// The port behind a handle, or nullptr (last error ERROR_INVALID_HANDLE)
// when the handle isn't one this layer gave out and still has open.
PosixPort *PortFromHandle(HANDLE handle);

// Records error as the last error and gives FALSE, for `return Fail(...)`.
BOOL Fail(DWORD error);
BOOL FailErrno(int err);
DWORD WindowsErrorFromErrno(int err);

// A binary line: no echo, no line editing, no signals, no translation of
// bytes, no XON/XOFF. Keeps the speed, character format and handshake.
void MakeRaw(termios &tio);

// A DCB as termios and the modem-control lines (TIOCM_*) describe the line.
void DcbFromTermios(const termios &tio, int lines, DCB &dcb);
// Puts dcb into tio (a raw line always); false when termios can't express it.
bool TermiosFromDcb(const DCB &dcb, termios &tio);

#endif
