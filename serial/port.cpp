// Port lifecycle: the one handle, opening a port by name, clearing and
// closing it.
#include "serial/timing.h"
#include "serial/link.h"

#include <cstring>

HANDLE hUart = NULL;

namespace {

DWORD openError = 0;

constexpr char DEVICE_PREFIX[] = "\\\\.\\";
constexpr std::size_t PREFIX_LENGTH = sizeof DEVICE_PREFIX - 1;

// The name as it was given when it already carries the prefix (\\.\COM10).
const char *PrefixFor(const char *portName)
{
    if (NetworkIsName(portName))
        return ""; // a network port is named as it was given
    return std::strncmp(portName, DEVICE_PREFIX, PREFIX_LENGTH) == 0 ? "" : DEVICE_PREFIX;
}

// Prints the device path as it was, or would have been, opened.
std::int32_t OpenFailed(const char *portName, DWORD error)
{
    hUart = INVALID_HANDLE_VALUE;
    openError = error;
    return UartReport("Open %s%s Err: %d\n", portName ? PrefixFor(portName) : DEVICE_PREFIX,
                      portName ? portName : "(null)", static_cast<int>(error));
}

// Closes a handle that can't serve as a port, keeping the reason to report.
std::int32_t NotAPort(const char *portName)
{
    const DWORD error = GetLastError();
    CloseHandle(hUart);
    return OpenFailed(portName, error != 0 ? error : ERROR_INVALID_PARAMETER);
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

// Bits a character takes on the line: start, data, parity, stop.
std::uint64_t HalfBitsPerByte(std::int32_t byteSize, std::int32_t parity, std::int32_t stopBits)
{
    const std::uint64_t stop = stopBits == ONE5STOPBITS ? 3 : stopBits == TWOSTOPBITS ? 4 : 2;
    return 2 * (1 + static_cast<std::uint64_t>(byteSize) + (parity != NOPARITY ? 1 : 0)) + stop;
}

std::uint64_t NanosPerByte(std::int32_t baudRate, std::int32_t byteSize, std::int32_t parity,
                          std::int32_t stopBits)
{
    return baudRate > 0 ? HalfBitsPerByte(byteSize, parity, stopBits) * 500000000ull /
                              static_cast<std::uint64_t>(baudRate)
                        : 0;
}

// How long the line must have been quiet before an open's first record: by
// then the target's agent has dropped any part record a host before left.
DWORD FirstRecordQuietMs(std::int32_t baudRate)
{
    return UARTMEM_GAP_MS(baudRate >= UART_MIN_BAUD ? baudRate : 115200) + UART_GAP_MARGIN_MS;
}

// What every open ends with, the port's bounds set: the line's timing for
// its character format, then the input emptied.
std::int32_t Opened(std::int32_t baudRate, std::int32_t byteSize, std::int32_t parity,
                    std::int32_t stopBits)
{
    TimingOpened(NanosPerByte(baudRate, byteSize, parity, stopBits), UART_TIMEOUT_MS,
                 FirstRecordQuietMs(baudRate));
    UartPurge();
    return 0;
}

// A network port's far end runs at the rate asked, even when the server
// can't be told it, so the line's timing is the same as for a local port.
std::int32_t OpenNetwork(const char *portName, std::int32_t baudRate, std::int32_t byteSize,
                         std::int32_t parity, std::int32_t stopBits, bool rateMustTake)
{
    const DWORD error = NetworkOpen(portName, baudRate, rateMustTake);
    if (error != 0)
        return OpenFailed(portName, error);
    hUart = NetworkHandle();
    return Opened(baudRate, byteSize, parity, stopBits);
}

} // namespace

std::int32_t UartOpen(const char *portName, std::int32_t baudRate, std::int32_t byteSize,
                      std::int32_t parity, std::int32_t stopBits, bool rateMustTake)
{
    // Opening again closes the port held so far, so no handle leaks and the
    // same port can be opened again.
    UartClose();
    if (portName == NULL)
        return OpenFailed(portName, ERROR_INVALID_NAME);
    char buf[MAX_PATH];
    std::memset(buf, 0, sizeof buf);
    const char *prefix = PrefixFor(portName);
    // Checked before formatting: the Microsoft runtime's bounded formatters
    // end the process on overflow instead of truncating.
    if (std::strlen(prefix) + std::strlen(portName) >= sizeof buf)
        return OpenFailed(portName, ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(buf, prefix, std::strlen(prefix));
    std::memcpy(buf + std::strlen(prefix), portName, std::strlen(portName));
    if (rateMustTake && baudRate < UART_MIN_BAUD)
        return OpenFailed(portName, ERROR_INVALID_PARAMETER);
    if (NetworkIsName(portName))
        return OpenNetwork(portName, baudRate, byteSize, parity, stopBits, rateMustTake);

    hUart = CreateFileA(buf, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, NULL);
    if (hUart == INVALID_HANDLE_VALUE)
        return OpenFailed(portName, GetLastError());

    SetupComm(hUart, 1024, 1024);

    // Defined contents, valid for SetCommState, even if the read gives nothing.
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    // Only a communications device has line settings: \\.\C:\dir\file opens
    // a file, which must not be taken for a port.
    if (!GetCommState(hUart, &dcb))
        return NotAPort(portName);
    dcb.DCBlength = sizeof dcb;
    if (dcb.XonChar == dcb.XoffChar) { // SetCommState refuses that
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = static_cast<BYTE>(byteSize);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stopBits);
    MakeBinary(dcb);
    // A port that rejects the settings still opens where that was always so;
    // the first command shows whether the line works. A host that named a
    // rate must not talk at another, though.
    if (!SetCommState(hUart, &dcb) && rateMustTake)
        return NotAPort(portName);

    // Each call comes back once all its bytes have moved or its bound has
    // passed. Without a bound a silent target would hang the host, so a port
    // that refuses one is not opened.
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    timeouts.ReadTotalTimeoutConstant = UART_TIMEOUT_MS;
    timeouts.WriteTotalTimeoutConstant = UART_TIMEOUT_MS;
    if (!SetCommTimeouts(hUart, &timeouts))
        return NotAPort(portName);
    return Opened(baudRate, byteSize, parity, stopBits);
}

std::int32_t UartClose()
{
    if (!UartIsOpen()) {
        hUart = NULL;
        TimingClosed();
        return 0;
    }
    UartFinishRecord();
    const BOOL closed = LinkClose(hUart);
    hUart = NULL; // whatever the close gave: never use a closed handle
    TimingClosed();
    return closed;
}

bool UartIsOpen()
{
    return hUart != NULL && hUart != INVALID_HANDLE_VALUE;
}

DWORD UartOpenError()
{
    return openError;
}

BOOL UartPurge()
{
    return LinkPurge(hUart, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}
