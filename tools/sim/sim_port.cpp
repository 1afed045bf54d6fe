// sim://: the simulated target in the host's own process, as a kind of port
// in the ports' table, with no terminal between (pyserial's loop:// is the
// like of it). Bytes written reach the target at once and its replies wait
// to be read; the line's timing is the serial layer's as on any port. The
// target's memory lasts as long as the process, across opens, as a board's
// lasts across connections. Linked into the tools and tests, not into the
// shipped library: the model allocates, and the library never does.
#include "target.h"

#include "ports/port.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

namespace {

constexpr char SCHEME[] = "sim://";
constexpr std::size_t SCHEME_LENGTH = sizeof SCHEME - 1;

struct Sim {
    std::unique_ptr<sim::Target> target;
    std::deque<std::uint8_t> toHost; // replies not yet read
    COMMTIMEOUTS timeouts;
};

Sim &State()
{
    static Sim s{};
    return s;
}

bool Names(const char *portName)
{
    return std::strncmp(portName, SCHEME, SCHEME_LENGTH) == 0;
}

// Only sim:// itself: the target has no options to name yet.
bool Open(const char *portName, const PortSettings &settings, DWORD *error)
{
    if (portName[SCHEME_LENGTH] != '\0') {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    Sim &s = State();
    if (!s.target)
        s.target = std::make_unique<sim::Target>(0, sim::Faults{}, false);
    s.toHost.clear();
    s.timeouts = PortBounds(settings.boundMs);
    return true;
}

BOOL Read(void *buffer, DWORD count, DWORD *moved)
{
    Sim &s = State();
    const std::size_t n = std::min<std::size_t>(count, s.toHost.size());
    std::copy_n(s.toHost.begin(), n, static_cast<std::uint8_t *>(buffer));
    s.toHost.erase(s.toHost.begin(), s.toHost.begin() + static_cast<std::ptrdiff_t>(n));
    *moved = static_cast<DWORD>(n);
    // Nothing more can come until the host writes again: a short read takes
    // its whole bound, as on a line to a target that has said all it will,
    // unless it asked for whatever has come and something had.
    const bool whatHasCome = s.timeouts.ReadIntervalTimeout == MAXDWORD &&
                             s.timeouts.ReadTotalTimeoutMultiplier == MAXDWORD;
    if (n < count && !(whatHasCome && n > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(s.timeouts.ReadTotalTimeoutConstant));
    return 1;
}

BOOL Write(const void *buffer, DWORD count, DWORD *moved)
{
    Sim &s = State();
    for (const sim::Reply &r : s.target->Feed(static_cast<const std::uint8_t *>(buffer), count))
        s.toHost.insert(s.toHost.end(), r.bytes.begin(), r.bytes.end());
    *moved = count;
    return 1;
}

BOOL SetTimeouts(const COMMTIMEOUTS *timeouts)
{
    State().timeouts = *timeouts;
    return 1;
}

BOOL Purge(DWORD flags)
{
    if ((flags & PURGE_RXCLEAR) != 0)
        State().toHost.clear();
    return 1;
}

BOOL ClearError(DWORD *errors, COMSTAT *status)
{
    if (errors != nullptr)
        *errors = 0;
    if (status != nullptr) {
        std::memset(status, 0, sizeof *status);
        status->cbInQue = static_cast<DWORD>(State().toHost.size());
    }
    return 1;
}

BOOL Close()
{
    State().toHost.clear();
    return 1;
}

const PortKind SIM_PORTS = {Names,       false, Open,       Read,  Write,
                            SetTimeouts, Purge, ClearError, Close, nullptr};

} // namespace

extern const PortKind *const EXTRA_PORT_KINDS[] = {&SIM_PORTS, nullptr};
