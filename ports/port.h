// The port back ends behind one table, and the one port open. A name's
// scheme picks the back end at open (tcp://, rfc2217://, ...); any other
// name is a serial device's, opened through the Windows communications calls
// (on POSIX, our stand-in for them). The serial layer makes every call on
// the port through here, so its rules are written once, over any kind.
#ifndef UARTMEM_PORTS_PORT_H
#define UARTMEM_PORTS_PORT_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "ports/posix/wincomm.h"
#endif

// What a port is opened with.
struct PortSettings {
    std::int32_t baudRate;
    std::int32_t byteSize;
    std::int32_t parity;
    std::int32_t stopBits;
    bool rateMustTake;    // a port that won't run at baudRate is not opened
    std::int32_t minBaud; // with rateMustTake, a slower rate is refused unopened
    DWORD boundMs;        // each read's and write's bound until set otherwise
};

// The bounds every port is given, at open and after (each call up to ms): a
// read comes back as soon as anything has come, with all that has (at once
// when bytes are waiting), with nothing once ms have passed; a write once
// all has gone or ms have passed. A reply read with the bytes behind it
// leaves those for the next without another call. A kind that can't keep
// the read's bounds keeps them as a read of its whole count instead (see
// PortReadsWhatHasCome).
inline COMMTIMEOUTS PortBounds(DWORD ms)
{
    COMMTIMEOUTS t = {};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = ms;
    t.WriteTotalTimeoutConstant = ms;
    return t;
}

// One kind of port: the calls the serial layer makes on it, with the
// Windows calls' meaning and results. Errors go to SetLastError.
struct PortKind {
    // Whether a name is this kind's; nullptr: any name (the serial devices,
    // last in the table).
    bool (*names)(const char *portName);
    // Whether names are a device's, opened as \\.\NAME.
    bool device;
    // Whether the port opened; if not, *error is the number the Open line
    // gives (which may be 0). A back end keeps one port open at most; the
    // table closes it before opening again.
    bool (*open)(const char *portName, const PortSettings &settings, DWORD *error);
    BOOL (*read)(void *buffer, DWORD count, DWORD *moved);
    BOOL (*write)(const void *buffer, DWORD count, DWORD *moved);
    BOOL (*setTimeouts)(const COMMTIMEOUTS *timeouts);
    BOOL (*purge)(DWORD flags);
    // Line errors since the last call (CE_*), and the bytes waiting.
    BOOL (*clearError)(DWORD *errors, COMSTAT *status);
    BOOL (*close)();
    // A descriptor a server may wait on among its sockets (a file descriptor
    // for poll, or a socket, which WSAPoll takes too), or -1 when the kind has
    // none to give (a Windows serial device: a server looks at its queue with
    // clearError instead). Bytes that come make it readable, and so does the
    // far end's close; bytes a read took ahead of what it needed don't, so a
    // server takes every whole reply waiting before it waits again.
    std::intptr_t (*waitable)();
};

// Kinds a build adds ahead of the built-in ones, ending with nullptr: none
// in the shipped library (ports/no_extras.cpp); the tools and tests add
// sim:// (tools/sim/sim_port.cpp).
extern const PortKind *const EXTRA_PORT_KINDS[];

// The prefix a name is opened with: \\.\ for a device's name that doesn't
// carry it yet (and for no name at all), else "".
const char *PortPrefix(const char *portName);

// Closes the port held, then opens portName with the kind its scheme picks.
// Whether it opened; if not, *error is the error number: ERROR_INVALID_NAME
// for no name, ERROR_FILENAME_EXCED_RANGE for one longer than a path may
// be, and ERROR_INVALID_PARAMETER for a rate below minBaud that must take,
// each before anything is opened, else the back end's.
bool PortOpen(const char *portName, const PortSettings &settings, DWORD *error);
// Closes the port held, if any; the close's result, or 0 when none was
// open. The port is gone either way.
BOOL PortClose();
bool PortIsOpen();
// Whether the last open failed and nothing has been opened or closed since.
bool PortOpenFailed();
// Back to the state the library loads with, closing nothing (for tests that
// load it once and fake the calls beneath).
void PortReset();

// The calls on the port held. With none, they go to the devices' kind on no
// handle, which fails them.
BOOL PortRead(void *buffer, DWORD count, DWORD *moved);
BOOL PortWrite(const void *buffer, DWORD count, DWORD *moved);
BOOL PortSetTimeouts(const COMMTIMEOUTS *timeouts);
BOOL PortPurge(DWORD flags);
BOOL PortClearError(DWORD *errors, COMSTAT *status);
std::intptr_t PortWaitable();
// Whether a read on the port held comes back with whatever has come, as
// PortBounds asks; if not, it waits for its whole count (or its bound), and
// a read asks only for bytes it needs or knows are there.
bool PortReadsWhatHasCome();

#endif
