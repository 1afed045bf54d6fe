#include "ports.h"

#include <algorithm>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The system's own list: every COM port a driver has announced.
std::vector<std::string> ListPorts()
{
    std::vector<std::string> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char name[256], value[256];
        DWORD nameLength = sizeof name, valueLength = sizeof value, type = 0;
        const LONG rc = RegEnumValueA(key, i, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE *>(value), &valueLength);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS && type == REG_SZ && valueLength > 0) {
            value[std::min<DWORD>(valueLength, sizeof value - 1)] = '\0';
            ports.emplace_back(value);
        }
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end());
    return ports;
}

#else
#include <glob.h>

// Stable names first (/dev/serial/by-id), then the usual device nodes.
std::vector<std::string> ListPorts()
{
    std::vector<std::string> ports;
    for (const char *pattern : {"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*",
                                "/dev/ttyS*"}) {
        glob_t g{};
        if (glob(pattern, 0, nullptr, &g) == 0)
            for (std::size_t i = 0; i < g.gl_pathc; ++i)
                ports.emplace_back(g.gl_pathv[i] + 5); // the name under /dev
        globfree(&g);
    }
    return ports;
}

#endif
