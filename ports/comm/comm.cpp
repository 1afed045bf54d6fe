// A serial device's open, and the calls on it, through the Windows
// communications calls.
#include "ports/comm/comm.h"

#include <cstring>

namespace {

HANDLE handle = NULL;

// Wine's serial ports wait for a read's whole count whatever the bounds say
// (a read of the room would take a second a reply), and on Windows itself
// bounds that return what has come would give a reply in as many pieces as
// the driver hands on; a read that waits for its count behaves the same on
// both.
#if defined(_WIN32)
bool whatHasCome = false;
#else
bool whatHasCome = true;
#endif

// The bounds as the device is given them: a read that can't come back with
// whatever has come waits for its count, within the same total.
COMMTIMEOUTS AsKept(const COMMTIMEOUTS &asked)
{
    COMMTIMEOUTS kept = asked;
    if (!whatHasCome) {
        kept.ReadIntervalTimeout = 0;
        kept.ReadTotalTimeoutMultiplier = 0;
    }
    return kept;
}

// Closes a handle that can't serve as a port, keeping the reason to report.
bool NotAPort(DWORD *error)
{
    const DWORD reason = GetLastError();
    CloseHandle(handle);
    handle = NULL;
    *error = reason != 0 ? reason : ERROR_INVALID_PARAMETER;
    return false;
}

// A port that carries binary records: no XON/XOFF, no parity checks, no
// byte replaced or dropped, and no line error that stops all later
// transfers. Line-control (DTR, RTS, hardware handshake) is left as the port
// has it, since boards often wire those to reset.
void MakeBinary(DCB &dcb)
{
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fNull = 0;
    dcb.fErrorChar = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fAbortOnError = 0;
}

// The settings as the device has them, with the format asked for and made
// binary. Defined contents, valid for SetCommState, even if the read gives
// nothing; false when the handle has no line settings.
bool SettingsFor(const PortSettings &s, DCB &dcb)
{
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    if (!GetCommState(handle, &dcb))
        return false;
    dcb.DCBlength = sizeof dcb;
    if (dcb.XonChar == dcb.XoffChar) { // SetCommState refuses that
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    dcb.BaudRate = static_cast<DWORD>(s.baudRate);
    dcb.ByteSize = static_cast<BYTE>(s.byteSize);
    dcb.Parity = static_cast<BYTE>(s.parity);
    dcb.StopBits = static_cast<BYTE>(s.stopBits);
    MakeBinary(dcb);
    return true;
}

bool Open(const char *portName, const PortSettings &settings, DWORD *error)
{
    char path[MAX_PATH];
    std::memset(path, 0, sizeof path);
    const char *prefix = PortPrefix(portName);
    const std::size_t length = std::strlen(prefix);
    if (length + std::strlen(portName) >= sizeof path) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    std::memcpy(path, prefix, length);
    std::memcpy(path + length, portName, std::strlen(portName));

    handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        handle = NULL;
        *error = GetLastError();
        return false;
    }
    SetupComm(handle, 1024, 1024);
    // Only a communications device has line settings: \\.\C:\dir\file opens
    // a file, which must not be taken for a port.
    DCB dcb;
    if (!SettingsFor(settings, dcb))
        return NotAPort(error);
    // A port that rejects the settings still opens where that was always so;
    // the first command shows whether the line works. A host that named a
    // rate must not talk at another, though.
    if (!SetCommState(handle, &dcb) && settings.rateMustTake)
        return NotAPort(error);

    // Each call comes back once all its bytes have moved or its bound has
    // passed. Without a bound a silent target would hang the host, so a port
    // that refuses one is not opened.
    COMMTIMEOUTS timeouts = AsKept(PortBounds(settings.boundMs));
    if (!SetCommTimeouts(handle, &timeouts))
        return NotAPort(error);
    return true;
}

BOOL Read(void *buffer, DWORD count, DWORD *moved)
{
    return ReadFile(handle, buffer, count, moved, NULL);
}

BOOL Write(const void *buffer, DWORD count, DWORD *moved)
{
    return WriteFile(handle, buffer, count, moved, NULL);
}

BOOL SetTimeouts(const COMMTIMEOUTS *timeouts)
{
    COMMTIMEOUTS kept = AsKept(*timeouts); // the Windows call takes it unqualified
    return SetCommTimeouts(handle, &kept);
}

BOOL Purge(DWORD flags)
{
    return PurgeComm(handle, flags);
}

BOOL ClearError(DWORD *errors, COMSTAT *status)
{
    return ClearCommError(handle, errors, status);
}

BOOL Close()
{
    const HANDLE closing = handle;
    handle = NULL;
    return CloseHandle(closing);
}

std::intptr_t Waitable()
{
#if defined(_WIN32)
    return -1; // a handle can't join a wait on sockets
#else
    return PortDescriptor(handle);
#endif
}

} // namespace

extern const PortKind COMM_PORTS = {nullptr,     true,  Open,       Read,  Write,
                                    SetTimeouts, Purge, ClearError, Close, Waitable};

HANDLE CommHandle()
{
    return handle;
}

void CommForget()
{
    handle = NULL;
}

bool CommReadsWhatHasCome()
{
    return whatHasCome;
}

void CommSetReadsWhatHasCome(bool reads)
{
    whatHasCome = reads;
}
