// The adapter behind a COM port, from the Plug and Play manager: a USB
// device's hardware ID, FTDI's vendor ID (0403), and the latency timer its
// driver keeps in the port's Device Parameters, which only Device Manager
// (or the registry) changes.
#include "line_advice.h"

#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// In this order: the GUIDs are defined, not only declared, after initguid.h.
// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

namespace {

// The name without a \\.\ in front, for comparing with PortName.
std::string Bare(const std::string &port)
{
    return port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
}

// What the device's Device Parameters key says of it: the COM name and the
// FTDI driver's timer (16 ms, its default, when the value is missing).
bool Parameters(HDEVINFO devices, SP_DEVINFO_DATA &device, const std::string &port, int &latency)
{
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return false;
    char name[64] = "";
    DWORD size = sizeof name - 1, type = 0;
    const bool ours = RegQueryValueExA(key, "PortName", nullptr, &type,
                                       reinterpret_cast<BYTE *>(name), &size) == ERROR_SUCCESS &&
                      type == REG_SZ && _stricmp(name, port.c_str()) == 0;
    DWORD ms = 16;
    size = sizeof ms;
    if (RegQueryValueExA(key, "LatencyTimer", nullptr, &type, reinterpret_cast<BYTE *>(&ms),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        ms = 16;
    RegCloseKey(key);
    latency = static_cast<int>(ms);
    return ours;
}

} // namespace

AdapterFacts FactsOf(const std::string &port)
{
    AdapterFacts facts;
    const std::string name = Bare(port);
    HDEVINFO devices = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return facts;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        int latency = -1;
        if (!Parameters(devices, device, name, latency))
            continue;
        char id[512] = "";
        SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_HARDWAREID, nullptr,
                                          reinterpret_cast<BYTE *>(id), sizeof id - 2, nullptr);
        const std::string hardware = id;
        facts.ftdi =
            hardware.rfind("FTDIBUS\\", 0) == 0 || hardware.find("VID_0403") != std::string::npos;
        facts.usb = facts.ftdi || hardware.rfind("USB\\", 0) == 0;
        if (facts.ftdi)
            facts.latencyMs = latency;
        facts.lowerIt = "Device Manager: the port's Properties, Port Settings, Advanced, "
                        "Latency Timer";
        break;
    }
    SetupDiDestroyDeviceInfoList(devices);
    return facts;
}
