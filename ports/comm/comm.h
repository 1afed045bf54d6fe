// Serial devices through the Windows communications calls: the system's on
// Windows, our POSIX layer's (ports/posix/) elsewhere, a scripted fake's in
// the unit tests.
#ifndef UARTMEM_PORTS_COMM_H
#define UARTMEM_PORTS_COMM_H

#include "ports/port.h"

extern const PortKind COMM_PORTS;

// The handle of the device open, NULL when none is: for tests.
HANDLE CommHandle();
// Forgets the handle without closing it (PortReset).
void CommForget();

#endif
