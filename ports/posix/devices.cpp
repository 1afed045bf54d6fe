// Which names the layer opens, and which devices are serial ports: checked
// before anything is opened, since opening some devices (a FIFO, a watchdog)
// already does something.
#include "ports/posix/posix_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char DEVICE_PREFIX[] = "\\\\.\\";
constexpr char DEVICE_DIR[] = "/dev/";

// Linux's device numbers for the far ends of pseudo-terminals (/dev/pts/N),
// which sysfs does not list.
constexpr unsigned PTY_SLAVE_MAJOR_FIRST = 136;
constexpr unsigned PTY_SLAVE_MAJOR_LAST = 143;

// The classic terminal majors (ttyS, tty, ttyACM, ttyUSB, ttyAMA and other
// low-density UARTs), for systems without sysfs.
constexpr unsigned TERMINAL_MAJORS[] = {4, 5, 166, 188, 204};

bool HasDotDotComponent(const char *name)
{
    for (const char *p = name; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        const bool starts = p == name || p[-1] == '/';
        const bool ends = p[2] == '\0' || p[2] == '/';
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

DWORD DevicePathOf(const char *fileName, char *path, std::size_t size)
{
    if (fileName == nullptr)
        return ERROR_INVALID_NAME;
    const std::size_t prefixLength = sizeof DEVICE_PREFIX - 1;
    if (std::strncmp(fileName, DEVICE_PREFIX, prefixLength) != 0)
        return ERROR_INVALID_PARAMETER;
    const char *name = fileName + prefixLength;
    // A name given with its directory opens that device; any other is a
    // name under /dev.
    const bool full = std::strncmp(name, DEVICE_DIR, sizeof DEVICE_DIR - 1) == 0;
    if (full)
        name += sizeof DEVICE_DIR - 1;
    if (*name == '\0' || HasDotDotComponent(name))
        return ERROR_FILE_NOT_FOUND;
    const int n = std::snprintf(path, size, "%s%s", DEVICE_DIR, name);
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        return ERROR_FILENAME_EXCED_RANGE;
    return 0;
}

bool IsTerminalDevice(dev_t device)
{
    const unsigned kind = major(device);
    if (kind >= PTY_SLAVE_MAJOR_FIRST && kind <= PTY_SLAVE_MAJOR_LAST)
        return true;
    // Every other terminal is a device of sysfs's tty class:
    // /sys/dev/char/M:m/subsystem links to .../class/tty.
    char entry[64], target[512];
    std::snprintf(entry, sizeof entry, "/sys/dev/char/%u:%u/subsystem", kind, minor(device));
    const ssize_t n = readlink(entry, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char *slash = std::strrchr(target, '/');
        return std::strcmp(slash == nullptr ? target : slash + 1, "tty") == 0;
    }
    struct stat st;
    if (stat("/sys/dev/char", &st) == 0)
        return false; // sysfs is there and knows no such terminal
    for (unsigned major : TERMINAL_MAJORS)
        if (kind == major)
            return true;
    return false;
}

bool IsPseudoTerminal(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned kind = major(st.st_rdev);
    return kind >= PTY_SLAVE_MAJOR_FIRST && kind <= PTY_SLAVE_MAJOR_LAST;
}
