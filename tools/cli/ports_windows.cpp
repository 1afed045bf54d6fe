// Ports from the Plug and Play manager, with the names Device Manager shows.
#include "ports.h"

#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

namespace {

std::string RegistryText(HKEY key, const char *value)
{
    char text[256];
    DWORD size = sizeof text - 1, type = 0;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE *>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return "";
    text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
    return text;
}

// Every device of the Ports class that is there now and has a COM name.
std::vector<PortInfo> PlugAndPlayPorts()
{
    std::vector<PortInfo> ports;
    HDEVINFO devices = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const std::string name = RegistryText(key, "PortName");
        RegCloseKey(key);
        if (name.rfind("COM", 0) != 0)
            continue; // a printer port
        char friendly[256] = "";
        SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                          reinterpret_cast<BYTE *>(friendly), sizeof friendly - 1,
                                          nullptr);
        ports.push_back({name, friendly});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

// The ports every serial driver announces, where Plug and Play knows none
// (older drivers, Wine).
std::vector<PortInfo> AnnouncedPorts()
{
    std::vector<PortInfo> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char name[256], value[256];
        DWORD nameLength = sizeof name, valueLength = sizeof value - 1, type = 0;
        const LONG rc = RegEnumValueA(key, i, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE *>(value), &valueLength);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS && type == REG_SZ && valueLength > 0) {
            value[std::min<DWORD>(valueLength, sizeof value - 1)] = '\0';
            ports.push_back({value, name});
        }
    }
    RegCloseKey(key);
    return ports;
}

// COM2 before COM10.
bool InOrder(const PortInfo &a, const PortInfo &b)
{
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
}

} // namespace

std::vector<PortInfo> ListPorts()
{
    std::vector<PortInfo> ports = PlugAndPlayPorts();
    if (ports.empty())
        ports = AnnouncedPorts();
    std::sort(ports.begin(), ports.end(), InOrder);
    return ports;
}
