// The calls the serial layer makes on its port, whichever kind it is: a
// serial port's go to the system (or our POSIX stand-in), a network port's
// to ports/network/network.cpp. The layer's rules sit above these, written once.
#ifndef UARTMEM_SERIAL_LINK_H
#define UARTMEM_SERIAL_LINK_H

#include "ports/network/network.h"

inline BOOL LinkRead(HANDLE handle, void *buffer, DWORD count, DWORD *moved)
{
    return IsNetwork(handle) ? NetworkRead(buffer, count, moved)
                             : ReadFile(handle, buffer, count, moved, NULL);
}

inline BOOL LinkWrite(HANDLE handle, const void *buffer, DWORD count, DWORD *moved)
{
    return IsNetwork(handle) ? NetworkWrite(buffer, count, moved)
                             : WriteFile(handle, buffer, count, moved, NULL);
}

inline BOOL LinkSetTimeouts(HANDLE handle, COMMTIMEOUTS *timeouts)
{
    return IsNetwork(handle) ? NetworkSetTimeouts(timeouts) : SetCommTimeouts(handle, timeouts);
}

inline BOOL LinkPurge(HANDLE handle, DWORD flags)
{
    return IsNetwork(handle) ? NetworkPurge(flags) : PurgeComm(handle, flags);
}

inline BOOL LinkClearError(HANDLE handle, DWORD *errors, COMSTAT *status)
{
    return IsNetwork(handle) ? NetworkClearError(errors, status)
                             : ClearCommError(handle, errors, status);
}

inline BOOL LinkClose(HANDLE handle)
{
    return IsNetwork(handle) ? NetworkClose() : CloseHandle(handle);
}

#endif
