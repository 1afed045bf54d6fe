// Opening and closing ports, and the table of open ports behind the handles.
// The table is fixed in size so the layer needs no heap.
#include "platform/posix_port.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr std::size_t MAX_PORTS = 16;
PosixPort ports[MAX_PORTS];
bool inUse[MAX_PORTS];

constexpr char DEVICE_PREFIX[] = "\\\\.\\";

// Linux's device numbers for the far ends of pseudo-terminals (/dev/pts/N).
constexpr unsigned PTY_SLAVE_MAJOR_FIRST = 136;
constexpr unsigned PTY_SLAVE_MAJOR_LAST = 143;
constexpr char DEVICE_DIR[] = "/dev/";

HANDLE FailOpen(DWORD error)
{
    Fail(error);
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

bool IsPseudoTerminal(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned kind = major(st.st_rdev);
    return kind >= PTY_SLAVE_MAJOR_FIRST && kind <= PTY_SLAVE_MAJOR_LAST;
}

} // namespace

PosixPort *PortFromHandle(HANDLE handle)
{
    for (std::size_t i = 0; i < MAX_PORTS; ++i)
        if (handle == &ports[i] && inUse[i])
            return &ports[i];
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
}

// \\.\NAME opens /dev/NAME. Only terminals are ports: anything else is closed
// again and reported missing, so a mistyped name never receives records.
HANDLE CreateFileA(const char *fileName, DWORD access, DWORD shareMode, void * /*security*/,
                   DWORD creation, DWORD /*flags*/, HANDLE /*templateFile*/)
{
    if (fileName == nullptr)
        return FailOpen(ERROR_INVALID_NAME);
    const std::size_t prefixLength = sizeof DEVICE_PREFIX - 1;
    if (std::strncmp(fileName, DEVICE_PREFIX, prefixLength) != 0 || creation != OPEN_EXISTING)
        return FailOpen(ERROR_INVALID_PARAMETER);
    const char *name = fileName + prefixLength;
    char path[sizeof DEVICE_DIR + MAX_PATH];
    if (std::strlen(name) >= sizeof path - (sizeof DEVICE_DIR - 1))
        return FailOpen(ERROR_FILENAME_EXCED_RANGE);
    std::strcpy(path, DEVICE_DIR);
    std::strcat(path, name);

    std::size_t slot = 0;
    while (slot < MAX_PORTS && inUse[slot])
        ++slot;
    if (slot == MAX_PORTS)
        return FailOpen(ERROR_TOO_MANY_OPEN_FILES);

    const int fd = open(path, OpenFlags(access));
    if (fd < 0)
        return FailOpen(WindowsErrorFromErrno(errno));
    if (!isatty(fd))
        return FailOpenClosing(fd, ERROR_FILE_NOT_FOUND);

    // Share mode 0: no one else may use the port while this handle holds it.
    // flock covers this and other processes, root included; TIOCEXCL keeps
    // other programs that don't lock from opening it at all.
    const bool exclusive = shareMode == 0;
    if (exclusive) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            return FailOpenClosing(fd, WindowsErrorFromErrno(errno));
        ioctl(fd, TIOCEXCL);
    }

    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return FailOpenClosing(fd, WindowsErrorFromErrno(errno));
    MakeRaw(tio);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return FailOpenClosing(fd, WindowsErrorFromErrno(errno));

    ports[slot] = PosixPort{fd, exclusive, COMMTIMEOUTS{}};
    inUse[slot] = true;
    return &ports[slot];
}

BOOL CloseHandle(HANDLE handle)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    if (port->exclusive)
        ioctl(port->fd, TIOCNXCL);
    const int result = close(port->fd); // releases the flock too
    inUse[port - ports] = false;
    return result == 0 ? 1 : FailErrno(errno);
}

BOOL SetupComm(HANDLE handle, DWORD /*inQueue*/, DWORD /*outQueue*/)
{
    // The kernel sizes tty queues itself.
    return PortFromHandle(handle) != nullptr;
}

BOOL PurgeComm(HANDLE handle, DWORD flags)
{
    PosixPort *port = PortFromHandle(handle);
    if (port == nullptr)
        return 0;
    // Transfers here are synchronous, so there is never one to abort. A
    // pseudo-terminal hands what is written straight to the far end: it has
    // no output queue, and flushing one would discard bytes already sent.
    const bool input = (flags & PURGE_RXCLEAR) != 0;
    const bool output = (flags & PURGE_TXCLEAR) != 0 && !IsPseudoTerminal(port->fd);
    if (!input && !output)
        return 1;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    return tcflush(port->fd, queue) == 0 ? 1 : FailErrno(errno);
}
