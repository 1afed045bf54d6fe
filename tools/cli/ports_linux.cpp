// Ports from sysfs: every tty with a device behind it, where a UART is
// really there, with what sysfs knows of a USB adapter.
#include "ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string FirstLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A ttyS node exists for every port the driver was told it may have; the
// serial core sets its type to 0 (unknown) when no UART answered there.
bool UartIsThere(const fs::path &tty)
{
    const std::string type = FirstLine(tty / "type");
    return !type.empty() && type != "0";
}

// The USB device above a tty's device: the first ancestor with a vendor id.
std::string UsbDetails(const fs::path &device, const fs::path &sysRoot)
{
    std::error_code ec;
    fs::path at = fs::canonical(device, ec);
    const fs::path root = fs::canonical(sysRoot, ec);
    for (; !ec && !at.empty() && at != root && at != at.root_path(); at = at.parent_path()) {
        if (!fs::exists(at / "idVendor", ec))
            continue;
        std::string details;
        for (const char *field : {"manufacturer", "product"}) {
            const std::string text = FirstLine(at / field);
            if (!text.empty())
                details += (details.empty() ? "" : " ") + text;
        }
        const std::string serial = FirstLine(at / "serial");
        if (!serial.empty())
            details += (details.empty() ? "" : ", ") + std::string("serial ") + serial;
        details += (details.empty() ? "" : ", ") + std::string("USB ") +
                   FirstLine(at / "idVendor") + ":" + FirstLine(at / "idProduct");
        return details;
    }
    return "";
}

// The by-id link that leads to /dev/NAME, under the /dev tree given.
std::string StableName(const std::string &name, const fs::path &devRoot)
{
    std::error_code ec;
    const fs::path byId = devRoot / "serial" / "by-id";
    for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (!ec && target.filename() == name)
            return "serial/by-id/" + it->path().filename().string();
        ec.clear();
    }
    return "";
}

} // namespace

std::vector<PortInfo> ListPortsIn(const std::string &sysRoot, const std::string &devRoot)
{
    std::vector<PortInfo> ports;
    std::error_code ec;
    const fs::path ttys = fs::path(sysRoot) / "class" / "tty";
    for (fs::directory_iterator it(ttys, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path tty = it->path();
        const std::string name = tty.filename().string();
        std::error_code missing;
        if (!fs::exists(tty / "device", missing))
            continue; // a virtual terminal, a pseudo-terminal
        if (name.rfind("ttyS", 0) == 0 && !UartIsThere(tty))
            continue;
        std::string details = UsbDetails(tty / "device", sysRoot);
        if (details.empty())
            details = "serial port";
        const std::string stable = StableName(name, devRoot);
        ports.push_back({stable.empty() ? name : stable, name + ": " + details});
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo &a, const PortInfo &b) { return a.details < b.details; });
    return ports;
}

std::vector<PortInfo> ListPorts()
{
    return ListPortsIn("/sys", "/dev");
}
