// Line settings: a DCB read from and applied to termios.
#include "ports/posix/exact_rate.h"
#include "ports/posix/posix_port.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/ioctl.h>

namespace {

struct Speed {
    DWORD baud;
    speed_t code;
};

constexpr Speed SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

DWORD BaudOf(speed_t code)
{
    for (const Speed &s : SPEEDS)
        if (s.code == code)
            return s.baud;
    return 0;
}

bool SpeedOf(DWORD baud, speed_t &code)
{
    for (const Speed &s : SPEEDS)
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    return false;
}

constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};

// Modem-control lines; pseudo-terminals have none, and then both read as on.
int ModemLines(int fd)
{
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0)
        lines = TIOCM_DTR | TIOCM_RTS;
    return lines;
}

void SetModemLine(int fd, int line, bool on)
{
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line); // unsupported on ptys: ignored
}

} // namespace

void MakeRaw(termios &tio)
{
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    // Boards wire DTR or RTS to their reset: closing the port must not pulse them.
    tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    // A blocking read comes back with the first bytes, or after TTY_WAIT_MS.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = TTY_WAIT_MS / 100;
}

void DcbFromTermios(const termios &tio, int lines, DCB &dcb)
{
    const bool handshake = (tio.c_cflag & CRTSCTS) != 0;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = BaudOf(cfgetospeed(&tio));
    dcb.fBinary = 1;
    dcb.fParity = (tio.c_iflag & INPCK) != 0;
    dcb.fOutxCtsFlow = handshake;
    // Masked to the fields' two bits, which every control value fits.
    const DWORD dtr = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    const DWORD rts = handshake             ? RTS_CONTROL_HANDSHAKE
                      : (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE
                                            : RTS_CONTROL_DISABLE;
    dcb.fDtrControl = dtr & 3u;
    dcb.fRtsControl = rts & 3u;
    dcb.fOutX = (tio.c_iflag & IXON) != 0;
    dcb.fInX = (tio.c_iflag & IXOFF) != 0;

    dcb.ByteSize = 8;
    for (std::size_t i = 0; i < sizeof SIZES / sizeof SIZES[0]; ++i)
        if ((tio.c_cflag & CSIZE) == SIZES[i])
            dcb.ByteSize = static_cast<BYTE>(5 + i);
    if (!(tio.c_cflag & PARENB))
        dcb.Parity = NOPARITY;
    else if (tio.c_cflag & CMSPAR)
        dcb.Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb.Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // A UART sends 1.5 stop bits for "two" on 5-bit characters.
    if (!(tio.c_cflag & CSTOPB))
        dcb.StopBits = ONESTOPBIT;
    else
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

BOOL GetCommState(HANDLE handle, DCB *dcb)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    if (dcb == nullptr)
        return FailWithError(ERROR_INVALID_PARAMETER);
    termios tio;
    if (tcgetattr(port->fd, &tio) != 0)
        return FailWithErrno(errno);
    DcbFromTermios(tio, ModemLines(port->fd), *dcb);
    if (cfgetospeed(&tio) == ExactRateCode())
        dcb->BaudRate = ExactRateOf(port->fd);
    return 1;
}

bool TermiosFromDcb(const DCB &dcb, termios &tio)
{
    speed_t speed = cfgetospeed(&tio);
    const bool coded = SpeedOf(dcb.BaudRate, speed);
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS || (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5))
        return false;
    MakeRaw(tio);

    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= SIZES[dcb.ByteSize - 5];
    if (dcb.Parity != NOPARITY)
        tio.c_cflag |= PARENB;
    if (dcb.Parity == ODDPARITY || dcb.Parity == MARKPARITY)
        tio.c_cflag |= PARODD;
    if (dcb.Parity == MARKPARITY || dcb.Parity == SPACEPARITY)
        tio.c_cflag |= CMSPAR;
    if (dcb.StopBits != ONESTOPBIT)
        tio.c_cflag |= CSTOPB;
    const bool handshake = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    if (handshake)
        tio.c_cflag |= CRTSCTS;
    if (dcb.fParity)
        tio.c_iflag |= INPCK;
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;
    if (dcb.XonChar)
        tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    if (dcb.XoffChar)
        tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    if (coded) {
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        // An input rate of its own (an exact one a previous program set
        // lingers there) would outlive the new output rate: none makes the
        // input follow the output.
        tio.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
    }
    return true;
}

namespace {

// A rate with no Bnnn constant, set exactly. A driver may round it to what
// its clock can divide to; within a UART's tolerance that is the rate asked
// for, but further off the line would garble every byte, so it is refused.
BOOL SetRateExactly(int fd, DWORD rate)
{
    if (!SetExactRate(fd, rate))
        return FailWithErrno(errno);
    const std::uint64_t got = ExactRateOf(fd), asked = rate;
    if (got * 100 < asked * 97 || got * 100 > asked * 103)
        return FailWithError(ERROR_INVALID_PARAMETER);
    return 1;
}

bool HasSpeedCode(DWORD rate)
{
    speed_t code;
    return SpeedOf(rate, code);
}

} // namespace

// Always a binary line; XON/XOFF, parity checks and hardware handshake only
// as the DCB asks. A value termios can't express fails the whole call.
BOOL SetCommState(HANDLE handle, DCB *dcb)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    termios tio;
    if (dcb == nullptr)
        return FailWithError(ERROR_INVALID_PARAMETER);
    if (tcgetattr(port->fd, &tio) != 0)
        return FailWithErrno(errno);
    if (!TermiosFromDcb(*dcb, tio))
        return FailWithError(ERROR_INVALID_PARAMETER);
    if (tcsetattr(port->fd, TCSANOW, &tio) != 0)
        return FailWithErrno(errno);
    if (!HasSpeedCode(dcb->BaudRate) && !SetRateExactly(port->fd, dcb->BaudRate))
        return 0;
    const bool handshake = dcb->fOutxCtsFlow || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE;

    // Only an explicit on or off moves a line; one written back as it was
    // read leaves it alone, since boards wire DTR and RTS to reset.
    const int lines = ModemLines(port->fd);
    const bool dtr = dcb->fDtrControl == DTR_CONTROL_ENABLE;
    if ((dtr || dcb->fDtrControl == DTR_CONTROL_DISABLE) && dtr != ((lines & TIOCM_DTR) != 0))
        SetModemLine(port->fd, TIOCM_DTR, dtr);
    const bool rts = dcb->fRtsControl == RTS_CONTROL_ENABLE;
    if (!handshake && (rts || dcb->fRtsControl == RTS_CONTROL_DISABLE) &&
        rts != ((lines & TIOCM_RTS) != 0))
        SetModemLine(port->fd, TIOCM_RTS, rts);
    return 1;
}
