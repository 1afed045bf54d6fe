// The open asks the port's driver for low latency and the close undoes it.
// A pseudo-terminal has no such setting, so the driver's side of the two
// ioctls is played here, on a real pseudo-terminal, by an ioctl of the
// test's own that the POSIX layer's calls bind to: a driver that takes the
// flag (as ftdi_sio does), one that refuses it, one without the call.
#include "ports/posix/wincomm.h"
#include "pseudo_terminal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The driver behind the test's pseudo-terminal.
struct Driver {
    dev_t device = 0;
    bool hasCall = true;  // TIOCGSERIAL/TIOCSSERIAL known at all
    bool refuses = false; // TIOCSSERIAL fails, as a driver that won't
    int flags = 0;
    int sets = 0;
};
Driver driver;

bool Ours(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == driver.device;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if ((request != TIOCGSERIAL && request != TIOCSSERIAL) || !Ours(fd))
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    auto *serial = static_cast<serial_struct *>(arg);
    if (!driver.hasCall || (request == TIOCSSERIAL && driver.refuses)) {
        errno = driver.hasCall ? EPERM : ENOTTY;
        return -1;
    }
    if (request == TIOCGSERIAL) {
        *serial = serial_struct{};
        serial->flags = driver.flags;
    } else {
        driver.flags = serial->flags;
        ++driver.sets;
    }
    return 0;
}

namespace {

struct Case {
    const char *name;
    bool hasCall, refuses;
    int before;    // the driver's flags as the open finds them
    int whileOpen; // and as the port leaves them while open
    int sets;      // TIOCSSERIAL calls made over open and close
};
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class LowLatency : public ::testing::TestWithParam<Case> {};

constexpr int OTHER = ASYNC_SKIP_TEST; // a flag that is not ours to change

TEST_P(LowLatency, AskedAtOpenAndUndoneAtClose)
{
    const Case &c = GetParam();
    Pty pty;
    struct stat st;
    ASSERT_EQ(0, fstat(pty.slave, &st));
    driver = Driver{st.st_rdev, c.hasCall, c.refuses, c.before, 0};
    const HANDLE h = CreateFileA(("\\\\.\\" + pty.name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << "the open never fails for it";
    EXPECT_EQ(c.whileOpen, driver.flags);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(c.before, driver.flags) << "as it was found";
    EXPECT_EQ(c.sets, driver.sets);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatency,
    ::testing::Values(Case{"TakesIt", true, false, OTHER, OTHER | ASYNC_LOW_LATENCY, 2},
                      // Set by someone else before: left set, and not ours to clear.
                      Case{"AlreadyLow", true, false, OTHER | ASYNC_LOW_LATENCY,
                           OTHER | ASYNC_LOW_LATENCY, 0},
                      Case{"Refuses", true, true, OTHER, OTHER, 0},
                      Case{"HasNoSuchCall", false, false, OTHER, OTHER, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
