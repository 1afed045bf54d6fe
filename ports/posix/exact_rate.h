// Line rates that have no Bnnn constant (250000, 1843200, ...), set and read
// exactly through the kernel's termios2.
#ifndef UARTMEM_PLATFORM_EXACT_RATE_H
#define UARTMEM_PLATFORM_EXACT_RATE_H

// The speed code (as cfgetospeed gives it) of a tty set to an exact rate.
unsigned ExactRateCode();
// Sets both directions of the tty to rate; false with errno set when the
// driver refuses.
bool SetExactRate(int fd, unsigned rate);
// The tty's output rate as the kernel holds it; 0 with errno set on failure.
unsigned ExactRateOf(int fd);
// Its input rate, the same way.
unsigned ExactInputRateOf(int fd);

#endif
