// Port lifecycle: the one handle, opening a port by name, clearing it.
#include "serial/uart.h"

#include <cstdio>
#include <cstring>

HANDLE hUart = NULL;

namespace {

constexpr char DEVICE_PREFIX[] = "\\\\.\\";
constexpr std::size_t PREFIX_LENGTH = sizeof DEVICE_PREFIX - 1;

// MAX_PATH leaves room for the prefix, a 255-character name and the NUL.
constexpr std::size_t MAX_NAME_LENGTH = MAX_PATH - PREFIX_LENGTH - 1;

// Prints the device path as it was, or would have been, opened.
std::int32_t OpenFailed(const char *portName, DWORD error)
{
    hUart = INVALID_HANDLE_VALUE;
    std::printf("Open %s%s Err: %d\n", DEVICE_PREFIX, portName ? portName : "(null)",
                static_cast<int>(error));
    std::fflush(stdout);
    return -1;
}

// A port that carries binary records: no XON/XOFF, no parity checks, no
// byte replaced or dropped. Line-control (DTR, RTS, hardware handshake) is
// left as the port has it, since boards often wire those to reset.
void MakeBinary(DCB &dcb)
{
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fNull = 0;
    dcb.fErrorChar = 0;
    dcb.fDsrSensitivity = 0;
}

} // namespace

std::int32_t UartOpen(const char *portName, std::int32_t baudRate, std::int32_t byteSize,
                      std::int32_t parity, std::int32_t stopBits)
{
    char buf[MAX_PATH];
    std::memset(buf, 0, sizeof buf);
    if (portName == NULL)
        return OpenFailed(portName, ERROR_INVALID_NAME);
    // Checked before formatting: the Microsoft runtime's bounded formatters
    // end the process on overflow instead of truncating.
    if (std::strlen(portName) > MAX_NAME_LENGTH)
        return OpenFailed(portName, ERROR_FILENAME_EXCED_RANGE);
    std::snprintf(buf, sizeof buf, "%s%s", DEVICE_PREFIX, portName);

    hUart = CreateFileA(buf, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, NULL);
    if (hUart == INVALID_HANDLE_VALUE)
        return OpenFailed(portName, GetLastError());

    SetupComm(hUart, 1024, 1024);

    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb); // defined contents even if the read fails
    dcb.DCBlength = sizeof dcb;
    GetCommState(hUart, &dcb);
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = static_cast<BYTE>(byteSize);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stopBits);
    MakeBinary(dcb);
    SetCommState(hUart, &dcb);

    // Each call comes back once a byte has moved or the bound has passed, so
    // a silent target or a stalled line ends the transfer instead of hanging.
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    timeouts.ReadTotalTimeoutConstant = UART_TIMEOUT_MS;
    timeouts.WriteTotalTimeoutConstant = UART_TIMEOUT_MS;
    SetCommTimeouts(hUart, &timeouts);
    return 0;
}

BOOL UartPurge(HANDLE handle)
{
    return PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}
