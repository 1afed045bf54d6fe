// Kept in a file of its own: the kernel's termios2 header and the C library's
// <termios.h> define the same names and can't meet in one file.
#include "ports/posix/exact_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

unsigned ExactRateCode()
{
    return BOTHER;
}

bool SetExactRate(int fd, unsigned rate)
{
    termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

unsigned ExactRateOf(int fd)
{
    termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    return tio.c_ospeed;
}

unsigned ExactInputRateOf(int fd)
{
    termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    return tio.c_ispeed;
}
