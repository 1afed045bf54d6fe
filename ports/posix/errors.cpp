// errno to Windows error numbers, and the last-error slot.
#include "ports/posix/posix_port.h"

#include <cerrno>

namespace {
// One for the process, not one per thread as on Windows: the library holds
// its lock across every call, and a thread-local in a loaded library can
// cost a heap allocation on first use, which the library must not make.
DWORD lastError = 0;
} // namespace

DWORD WindowsErrorFromErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENXIO: // a device node with no device behind it (adapter unplugged)
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:       // another program set TIOCEXCL
    case EWOULDBLOCK: // another open holds the lock
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EIO: // the far end has gone: pty master closed, adapter pulled
        return ERROR_NOT_READY;
    case EINVAL:
    case ENOTTY:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL FailWithError(DWORD error)
{
    lastError = error;
    return 0;
}

BOOL FailWithErrno(int err)
{
    return FailWithError(WindowsErrorFromErrno(err));
}

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}
