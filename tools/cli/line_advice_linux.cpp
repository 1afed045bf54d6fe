// The adapter behind a port, from sysfs: the tty's driver, and for ftdi_sio
// its latency timer (which reads 1 while the library holds the port in
// low-latency mode, and its own setting where the driver refused that).
#include "line_advice.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

std::string Basename(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a link leads, resolved; "" when it can't be.
std::string Resolved(const std::string &path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? real : "";
}

} // namespace

AdapterFacts FactsIn(const std::string &sysRoot, const std::string &devRoot,
                     const std::string &port)
{
    AdapterFacts facts;
    const std::string dev = port.rfind("/dev/", 0) == 0 ? port : devRoot + "/" + port;
    const std::string tty = Basename(Resolved(dev));
    if (tty.empty())
        return facts;
    const std::string device = sysRoot + "/class/tty/" + tty + "/device";
    facts.usb = Resolved(device).find("/usb") != std::string::npos;
    facts.ftdi = Basename(Resolved(device + "/driver")) == "ftdi_sio";
    std::ifstream timer(device + "/latency_timer");
    if (!(timer >> facts.latencyMs))
        facts.latencyMs = -1;
    facts.lowerIt = "as root: echo 1 > /sys/bus/usb-serial/devices/" + tty + "/latency_timer";
    return facts;
}

AdapterFacts FactsOf(const std::string &port)
{
    return FactsIn("/sys", "/dev", port);
}
