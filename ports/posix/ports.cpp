// Opening and closing ports, and the table of open ports behind the handles.
// The table is fixed in size so the layer needs no heap.
#include "ports/posix/posix_port.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t MAX_PORTS = 16;
PosixPort ports[MAX_PORTS];
bool inUse[MAX_PORTS];

// Room for /dev/, a name of MAX_PATH and the NUL.
constexpr std::size_t PATH_SIZE = 5 + MAX_PATH + 1;

HANDLE FailOpen(DWORD error)
{
    FailWithError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE FailOpenClosing(int fd, DWORD error)
{
    close(fd);
    return FailOpen(error);
}

int OpenFlags(DWORD access)
{
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    // Non-blocking so an open never waits for carrier; transfers wait in poll.
    const int common = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    return common | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
}

// The tty open a second time, for reads that wait in read() itself: the
// first open stays non-blocking, so writes and the bounds' last moments can
// still poll. -1 when it can't be had.
int BlockingTwin(int fd)
{
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // Opened non-blocking, so it never waits for carrier, then made blocking.
    const int twin = open(self, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    const int flags = twin < 0 ? -1 : fcntl(twin, F_GETFL);
    if (flags < 0 || fcntl(twin, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (twin >= 0)
            close(twin);
        return -1;
    }
    return twin;
}

} // namespace

PosixPort *PortFromHandle(HANDLE handle)
{
    for (std::size_t i = 0; i < MAX_PORTS; ++i)
        if (handle == &ports[i] && inUse[i])
            return &ports[i];
    FailWithError(ERROR_INVALID_HANDLE);
    return nullptr;
}

int PortDescriptor(HANDLE handle)
{
    for (std::size_t i = 0; i < MAX_PORTS; ++i)
        if (handle == &ports[i] && inUse[i])
            return ports[i].fd;
    return -1;
}

// \\.\NAME opens /dev/NAME, and only when it is a terminal: anything else is
// reported missing before it is opened, so a mistyped name never receives
// records and never wakes a device. The name is resolved once, to a
// descriptor that opens nothing (O_PATH); the check and the open both go
// through that descriptor, so a link swapped in between can't slip a FIFO or
// another device past the check.
HANDLE CreateFileA(const char *fileName, DWORD access, DWORD shareMode, void * /*security*/,
                   DWORD creation, DWORD /*flags*/, HANDLE /*templateFile*/)
{
    if (creation != OPEN_EXISTING)
        return FailOpen(ERROR_INVALID_PARAMETER);
    char path[PATH_SIZE];
    if (const DWORD error = DevicePathOf(fileName, path, sizeof path))
        return FailOpen(error);
    const int named = open(path, O_PATH | O_CLOEXEC);
    if (named < 0)
        return FailOpen(WindowsErrorFromErrno(errno));
    struct stat st;
    if (fstat(named, &st) != 0)
        return FailOpenClosing(named, WindowsErrorFromErrno(errno));
    if (!S_ISCHR(st.st_mode) || !IsTerminalDevice(st.st_rdev))
        return FailOpenClosing(named, ERROR_FILE_NOT_FOUND);

    std::size_t slot = 0;
    while (slot < MAX_PORTS && inUse[slot])
        ++slot;
    if (slot == MAX_PORTS)
        return FailOpenClosing(named, ERROR_TOO_MANY_OPEN_FILES);

    // Reopening the descriptor's /proc entry opens the very file checked,
    // with the usual permission checks, whatever the name points to now.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", named);
    const int fd = open(self, OpenFlags(access));
    const int openError = errno;
    close(named);
    if (fd < 0)
        return FailOpen(WindowsErrorFromErrno(openError));

    // Share mode 0: no one else may use the port while this handle holds it,
    // from this process or another. The lock belongs to this open and goes
    // with it, however the holder ends, so a crashed host leaves nothing behind.
    if (shareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0)
        return FailOpenClosing(fd, WindowsErrorFromErrno(errno));

    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return FailOpenClosing(fd, WindowsErrorFromErrno(errno));
    MakeRaw(tio);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return FailOpenClosing(fd, WindowsErrorFromErrno(errno));

    // Asked once: a port whose driver keeps no counts (a pseudo-terminal)
    // then costs ClearCommError no call for them.
    LineErrorCounts counts{};
    const bool countsErrors = ReadLineErrorCounts(fd, counts);
    const bool lowLatency = AskLowLatency(fd);
    ports[slot] =
        PosixPort{fd, COMMTIMEOUTS{}, countsErrors, counts, {}, 0, 0, lowLatency, BlockingTwin(fd)};
    inUse[slot] = true;
    return &ports[slot];
}

BOOL CloseHandle(HANDLE handle)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    if (port->lowLatencySet)
        EndLowLatency(port->fd);
    if (port->readFd >= 0)
        close(port->readFd);
    const int result = close(port->fd); // releases the lock too
    inUse[port - ports] = false;
    return result == 0 ? 1 : FailWithErrno(errno);
}
