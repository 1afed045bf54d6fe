// Port lifecycle: opening a port by name, clearing and closing it.
#include "serial/received.h"
#include "serial/timing.h"

namespace {

// Bits a character takes on the line: start, data, parity, stop.
std::uint64_t HalfBitsPerByte(std::int32_t byteSize, std::int32_t parity, std::int32_t stopBits)
{
    const std::uint64_t stop = stopBits == ONE5STOPBITS ? 3 : stopBits == TWOSTOPBITS ? 4 : 2;
    return 2 * (1 + static_cast<std::uint64_t>(byteSize) + (parity != NOPARITY ? 1 : 0)) + stop;
}

std::uint64_t NanosPerByte(std::int32_t baudRate, std::int32_t byteSize, std::int32_t parity,
                           std::int32_t stopBits)
{
    return baudRate > 0 ? HalfBitsPerByte(byteSize, parity, stopBits) * std::uint64_t{500000000} /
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

} // namespace

std::int32_t UartOpen(const char *portName, std::int32_t baudRate, std::int32_t byteSize,
                      std::int32_t parity, std::int32_t stopBits, bool rateMustTake, DWORD *error)
{
    // Opening again closes the port held so far, so no handle leaks and the
    // same port can be opened again.
    UartClose();
    const PortSettings settings = {baudRate,     byteSize,      parity,         stopBits,
                                   rateMustTake, UART_MIN_BAUD, UART_TIMEOUT_MS};
    // A network port's far end runs at the rate asked, even when the server
    // can't be told it, so the line's timing is the same for every kind.
    DWORD ignored = 0;
    if (!PortOpen(portName, settings, error != nullptr ? error : &ignored))
        return -1;
    return Opened(baudRate, byteSize, parity, stopBits);
}

std::int32_t UartClose()
{
    if (UartIsOpen())
        UartFinishRecord();
    const BOOL closed = PortClose();
    ReceivedClosed();
    TimingClosed();
    return closed;
}

bool UartIsOpen()
{
    return PortIsOpen();
}

std::intptr_t UartWaitable()
{
    return PortWaitable();
}

void UartReset()
{
    ReceivedClosed();
    TimingReset();
    PortReset();
}

const char *UartPrefix(const char *portName)
{
    return PortPrefix(portName);
}

BOOL UartPurge()
{
    ReceivedDiscard();
    return PortPurge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}
