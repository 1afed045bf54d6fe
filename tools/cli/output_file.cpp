#include "output_file.h"

#include "interrupt.h"
#include "output.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <unistd.h>
#endif

namespace {

std::string Folder(const std::string &path)
{
    const std::size_t slash = path.find_last_of(
#ifdef _WIN32
        "/\\:"
#else
        "/"
#endif
    );
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string Base(const std::string &path)
{
    return path.substr(Folder(path).size());
}

// Names for temporary files: unique because they are created exclusively;
// this only keeps retries few.
std::string Suffix()
{
    static unsigned long long state =
        static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count()) ^
#ifdef _WIN32
        GetCurrentProcessId();
#else
        static_cast<unsigned long long>(getpid()) << 32;
#endif
    const char *letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        s += letters[(state >> 33) % 36];
    }
    return s;
}

#ifdef _WIN32

// The file a handle has open, links followed, as a plain path: \\?\C:\x
// as C:\x, \\?\UNC\host\share as \\host\share.
std::string FinalPath(HANDLE h, const std::string &fallback)
{
    char buffer[MAX_PATH + 8];
    const DWORD n = GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= sizeof buffer)
        return fallback;
    const std::string path(buffer, n);
    if (path.rfind("\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + path.substr(8);
    if (path.rfind("\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

// What is there: 0 and whether it is a file on disk (else a device, a pipe
// or the console, written as a stream), with path made the file a link
// leads to; or the errno of why not.
int Look(std::string &path, bool &exists, bool &disk)
{
    exists = disk = false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return EISDIR;
    const HANDLE h =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return 0;
        return error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    }
    exists = true;
    disk = GetFileType(h) == FILE_TYPE_DISK;
    if (disk)
        path = FinalPath(h, path);
    CloseHandle(h);
    return 0;
}

int CreateExclusive(const std::string &path, int)
{
    int fd = -1;
    const errno_t e = _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                               _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return e == 0 ? fd : -1;
}

bool Rename(const std::string &from, const std::string &to)
{
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

// What is at path: whether it exists, is a file on disk (else a device, a
// pipe or the console, written as a stream), and the mode a replacement
// keeps; path made the file a link leads to. 0, or the errno of why not.
struct Existing {
    bool exists = false, regular = false;
    int mode = 0666; // a new file's, as the umask leaves it
};

int Inspect(std::string &path, Existing &e)
{
    if (const int error = Look(path, e.exists, e.regular))
        return error;
    e.regular = e.regular || !e.exists;
    return 0;
}

std::FILE *OpenInPlace(const std::string &path)
{
    return std::fopen(path.c_str(), "wb");
}

// The temporary file's stream, its mode as the file it replaces had it
// (Windows has none to keep); closed again when that fails.
std::FILE *StreamOf(int fd, const Existing &)
{
    std::FILE *out = _fdopen(fd, "wb");
    if (out == nullptr) {
        const int error = errno; // the reason, not close's
        _close(fd);
        errno = error;
    }
    return out;
}

void BinaryStandardOutput(std::FILE *out)
{
    _setmode(_fileno(out), _O_BINARY);
}

// Written and closed: on disk before it takes the name (Windows' rename
// writes through).
bool Flushed(std::FILE *)
{
    return true;
}

#else

// The file a chain of symbolic links ends at (itself when it is none): its
// name, and whether it exists and is regular. A link to nothing names the
// file to create.
int Resolve(std::string &path, struct stat &st, bool &exists)
{
    for (int hops = 0;; ++hops) {
        if (lstat(path.c_str(), &st) != 0) {
            exists = false;
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return 0;
        }
        if (hops == 40)
            return ELOOP;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0)
            return errno;
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : Folder(path) + target;
    }
}

int CreateExclusive(const std::string &path, int mode)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

bool Rename(const std::string &from, const std::string &to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// What is at path: whether it exists, is a regular file (else a FIFO, a
// device or a terminal, written as a stream), and the mode a replacement
// keeps; path made the file a chain of links ends at. 0, or the errno of
// why not.
struct Existing {
    bool exists = false, regular = false;
    int mode = 0666; // a new file's, as the umask leaves it
};

int Inspect(std::string &path, Existing &e)
{
    struct stat st {};
    if (const int error = Resolve(path, st, e.exists))
        return error;
    if (e.exists && S_ISDIR(st.st_mode))
        return EISDIR;
    e.regular = !e.exists || S_ISREG(st.st_mode);
    if (e.exists && e.regular)
        e.mode = st.st_mode & 07777;
    return 0;
}

// Opening a FIFO waits for its reader, as a shell's > does.
std::FILE *OpenInPlace(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    std::FILE *out = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (out == nullptr && fd >= 0) {
        const int error = errno; // the reason, not close's
        close(fd);
        errno = error;
    }
    return out;
}

// The temporary file's stream, its mode as the file it replaces had it
// (the umask applies to the creation; an existing file's mode is kept
// whole); closed again when that fails.
std::FILE *StreamOf(int fd, const Existing &e)
{
    if (e.exists)
        fchmod(fd, static_cast<mode_t>(e.mode));
    std::FILE *out = fdopen(fd, "wb");
    if (out == nullptr) {
        const int error = errno; // the reason, not close's
        close(fd);
        errno = error;
    }
    return out;
}

void BinaryStandardOutput(std::FILE *) {}

// On disk before it takes the name, so a crash can't leave an empty file there.
bool Flushed(std::FILE *out)
{
    return std::fflush(out) == 0 && fsync(fileno(out)) == 0;
}

#endif

} // namespace

bool OutputFile::Fail(int error)
{
    std::fprintf(stderr, "uartmem: cannot write %s: %s\n", file_.c_str(), std::strerror(error));
    return false;
}

bool OutputFile::Open(const std::string &file)
{
    file_ = path_ = file;
    if (file == "-") {
        kind_ = Kind::STANDARD;
        out_ = Results();
        BinaryStandardOutput(out_);
        return true;
    }
    Existing e;
    if (const int error = Inspect(path_, e))
        return Fail(error);
    if (!e.regular) {
        kind_ = Kind::STREAM;
        out_ = OpenInPlace(path_);
        return out_ != nullptr || Fail(errno);
    }
    kind_ = Kind::REPLACED;
    return OpenReplacement(e.exists, e.mode);
}

bool OutputFile::OpenReplacement(bool exists, int mode)
{
    CatchInterrupt(); // from before the temporary file exists, so it can go
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temporary_ = Folder(path_) + "." + Base(path_) + "." + Suffix() + ".tmp";
        fd = CreateExclusive(temporary_, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        temporary_.clear();
        if (exists && (error == EACCES || error == EPERM)) {
            // The file itself may be writable: say what the replacement needs.
            std::fprintf(stderr,
                         "uartmem: cannot write %s: %s (it is replaced whole, through a "
                         "temporary file in its folder, which must be writable)\n",
                         file_.c_str(), std::strerror(error));
            return false;
        }
        return Fail(error);
    }
    Existing e;
    e.exists = exists;
    e.mode = mode;
    out_ = StreamOf(fd, e);
    return out_ != nullptr || Fail(errno);
}

bool OutputFile::Write(const void *bytes, std::size_t n)
{
    return std::fwrite(bytes, 1, n, out_) == n || Fail(errno);
}

bool OutputFile::Commit()
{
    std::FILE *out = out_;
    out_ = nullptr;
    if (kind_ == Kind::STANDARD)
        return std::fflush(out) == 0 || Fail(errno);
    if (kind_ == Kind::REPLACED && !Flushed(out)) {
        const int error = errno;
        std::fclose(out);
        std::remove(temporary_.c_str());
        temporary_.clear();
        return Fail(error);
    }
    bool done = std::fclose(out) == 0 || Fail(errno);
    if (done && kind_ == Kind::REPLACED && !Rename(temporary_, path_))
        done = Fail(errno);
    if (kind_ == Kind::REPLACED && !done)
        std::remove(temporary_.c_str());
    temporary_.clear();
    return done;
}

OutputFile::~OutputFile()
{
    if (out_ != nullptr && kind_ != Kind::STANDARD)
        std::fclose(out_);
    if (!temporary_.empty())
        std::remove(temporary_.c_str());
}
