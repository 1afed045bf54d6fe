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
// Whether the devices' reads keep the bounds that return whatever has come:
// on POSIX our layer does; on Windows they are given bounds that wait for a
// read's whole count instead (Wine's serial ports keep no other), and reads
// ask for what the port's queue is seen to hold.
bool CommReadsWhatHasCome();
// For tests on the fake calls: the devices' reads as on Windows (false) or
// as on POSIX, set before the open.
void CommSetReadsWhatHasCome(bool whatHasCome);

#endif
