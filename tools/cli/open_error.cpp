#include "open_error.h"

#include "uartmem.h"

#include <cstdint>

#ifndef _WIN32
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Windows error numbers, as the library reports them on every platform.
constexpr long INVALID_FUNCTION = 1, NOT_FOUND = 2, PATH_NOT_FOUND = 3, ACCESS_DENIED = 5,
               NOT_READY = 21, GEN_FAILURE = 31, INVALID_PARAMETER = 87, INVALID_NAME = 123,
               NAME_TOO_LONG = 206;

const char NO_SUCH_PORT[] = "no such port (see 'uartmem ports')";

// The error number of the open that just failed; -1 when it gave none.
long ErrorOfLastOpen()
{
    std::int32_t error = 0;
    const std::int32_t result = GetLastResult(&error);
    const bool opening = result == UARTMEM_OPEN_FAILED || result == UARTMEM_BAD_ARGUMENT;
    return opening && error != 0 ? error : -1;
}

#ifndef _WIN32

std::string DevicePath(const std::string &port)
{
    return port.rfind("/dev/", 0) == 0 ? port : "/dev/" + port;
}

// Denied: the device's permissions, or another program holding it. Only the
// device's access bits tell the two apart; the library sees one error. A
// group is named only when joining it would help: its bits allow reading and
// writing and it isn't root's (joining root's group is no advice at all).
std::string Denied(const std::string &path)
{
    if (access(path.c_str(), R_OK | W_OK) == 0)
        return "in use by another program";
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "no permission";
    const mode_t groupReadWrite = S_IRGRP | S_IWGRP;
    const struct group *g = getgrgid(st.st_gid);
    if ((st.st_mode & groupReadWrite) == groupReadWrite && st.st_gid != 0 && g != nullptr) {
        const std::string name = g->gr_name;
        return "no permission: add yourself to the " + name + " group (sudo usermod -aG " + name +
               " $USER) and log in again";
    }
    const struct passwd *owner = getpwuid(st.st_uid);
    const std::string who = st.st_uid == 0     ? "root"
                            : owner != nullptr ? owner->pw_name
                                               : "user " + std::to_string(st.st_uid);
    return "no permission: the device is " + who +
           "'s only (ask an administrator, or add a udev rule that gives it a group, "
           "e.g. GROUP=\"dialout\", MODE=\"0660\")";
}

// The library opens names under /dev only, so a path elsewhere was never
// looked at there: what it is decides the message.
std::string Missing(const std::string &port, const std::string &path)
{
    const std::string &given = port.rfind('/', 0) == 0 ? port : path;
    struct stat st;
    if (stat(given.c_str(), &st) != 0)
        return NO_SUCH_PORT;
    if (S_ISCHR(st.st_mode) && given != path)
        return "not under /dev: give the port's name there (ttyUSB0, /dev/serial/by-id/...)";
    return "not a serial port";
}

#endif

bool IsNetworkName(const std::string &port)
{
    std::string scheme = port.substr(0, port.find("://"));
    for (char &c : scheme)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return port.find("://") != std::string::npos &&
           (scheme == "tcp" || scheme == "socket" || scheme == "rfc2217");
}

// Network ports fail with Winsock's numbers, on every system.
std::string WhyNoConnection(long error, int baud)
{
    switch (error) {
    case 10061:
        return "connection refused: nothing listens on that port";
    case 10060:
        return "no answer from the host in time";
    case 11001:
        return "no such host";
    case 11002:
        return "the host's name could not be looked up (no name service?)";
    case 10054:
        return "the server closed the connection (the port in use by another client?)";
    case 170: // the library's code for a server that said something and closed
        return "the server turned the connection away (ser2net: \"Port already in use\": "
               "another client has the port)";
    case 10050:
        return "no network";
    case INVALID_PARAMETER:
        return baud != 115200 ? "the server does not take " + std::to_string(baud) + " baud"
                              : "the server does not give a binary connection";
    case INVALID_NAME:
        return "not a network port name (tcp://HOST:PORT or rfc2217://HOST:PORT, "
               "an IPv6 address in brackets)";
    case -1:
        return "no reason given";
    default:
        return "error " + std::to_string(error);
    }
}

} // namespace

std::string WhyNotOpen(const std::string &port, int baud)
{
    const long error = ErrorOfLastOpen();
    if (IsNetworkName(port))
        return WhyNoConnection(error, baud);
    // A port that opened and then refused its settings gives 87, as does a
    // rate too slow to try; at the usual rate, the device has no settings.
    if (error == INVALID_PARAMETER && baud != 115200)
        return "it does not take " + std::to_string(baud) + " baud";
#ifndef _WIN32
    const std::string path = DevicePath(port);
    if (error == ACCESS_DENIED)
        return Denied(path);
    if (error == NOT_FOUND)
        return Missing(port, path);
#else
    // Windows says all there is in its error number.
    if (error == ACCESS_DENIED)
        return "in use by another program";
    if (error == NOT_FOUND || error == PATH_NOT_FOUND)
        return NO_SUCH_PORT;
#endif
    switch (error) {
    case NOT_READY:
    case GEN_FAILURE:
        return "the port's device does not answer (unplugged?)";
    case INVALID_PARAMETER:
    case INVALID_FUNCTION: // a device without serial settings
        return "not a serial port";
    case INVALID_NAME:
    case NAME_TOO_LONG:
        return "not a port name";
    case -1:
        return "no reason given";
    default:
        return "error " + std::to_string(error);
    }
}
