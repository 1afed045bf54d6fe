// What the serial layer's own files share about the line of the open port:
// how fast it drains, what is still torn, whether a reply may be late.
#ifndef UARTMEM_SERIAL_LINE_H
#define UARTMEM_SERIAL_LINE_H

#include "serial/uart.h"

struct UartLine {
    std::uint64_t nanosPerByte;  // a character's time on the line, 0 if unknown
    std::uint64_t drainedAtNs;   // when what was handed to the port has left
    DWORD timeoutMs;             // the transfers' bound now set on the port
    unsigned char torn[UART_RECORD_SIZE];
    std::int32_t tornLength;     // bytes of a torn record still to send
    std::uint64_t answersByNs;   // when the last request sent must have been answered
    bool expectLate;             // a reply may still come
};

extern UartLine uartLine;

constexpr std::uint64_t NS_PER_MS = 1000000;

// The port's clock in nanoseconds.
std::uint64_t UartNowNs();

#endif
