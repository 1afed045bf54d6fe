// uartmem-bench: exchanges per second through the library against uartmem-sim
// on a pseudo-terminal, next to a bare write/read loop of the same records on
// the same kind of line; and, with the sim pacing a real 115200-baud line,
// the library's rate against the line's own limit.
//   uartmem-bench [--sim PATH] [--seconds S]
#include "sim_process.h"
#include "uartmem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs exchanges one at a time for about `seconds`, in batches that each end
// with `settle`; gives exchanges a second. Writes settle with a read: its
// reply comes only after the target has taken every write before it, so the
// figure is the target's, not a buffer's.
template <typename F, typename S> double Rate(double seconds, int batch, F exchange, S settle)
{
    const auto start = Clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < batch; ++i, ++n)
            if (!exchange(static_cast<std::uint32_t>(n)))
                return -1;
        if (!settle(0))
            return -1;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return n / elapsed;
}

bool Nothing(std::uint32_t)
{
    return true;
}

template <typename F> double ReadRate(double seconds, F read)
{
    return Rate(seconds, 64, read, Nothing);
}

template <typename W, typename R> double WriteRate(double seconds, W write, R read)
{
    return Rate(seconds, 256, write, read);
}

bool LibRead(std::uint32_t a)
{
    std::uint32_t v;
    return ReadMemory(a, &v) == 0;
}

bool LibWrite(std::uint32_t a)
{
    return WriteMemory(a, a) == 0;
}

// The bare loop: the same records with plain write() and read() on a raw fd.
struct Bare {
    int fd;

    bool Send(std::uint32_t code, std::uint32_t address) const
    {
        const std::uint32_t rec[3] = {code, address, address};
        return write(fd, rec, 12) == 12;
    }
    bool Read(std::uint32_t address) const
    {
        if (!Send(0x5A5A5A5A, address))
            return false;
        unsigned char reply[12];
        for (std::size_t got = 0; got < 12;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                return false;
            const ssize_t n = read(fd, reply + got, 12 - got);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return std::memcmp(reply + 4, &address, 4) == 0;
    }
};

int OpenBare(const std::string &port)
{
    const int fd = open(("/dev/" + port).c_str(), O_RDWR | O_NOCTTY);
    termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0)
        std::exit(1);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    std::string simPath = SimBeside(argv[0]);
    double seconds = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sim") == 0)
            simPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }

    std::printf("uartmem-bench: exchanges per second against uartmem-sim on a pseudo-terminal\n\n");
    {
        // Both on one line, in alternating rounds, so that whatever else the
        // machine is doing weighs on both alike.
        const SimProcess sim = StartSim(simPath, {});
        const Bare bare{OpenBare(sim.port)}; // before the library holds the port
        if (OpenConnection(nullptr, sim.port.c_str()) != 0)
            return 1;
        constexpr int ROUNDS = 5;
        const double slice = seconds / ROUNDS;
        double libRead = 0, bareRead = 0, libWrite = 0, bareWrite = 0;
        const auto bareReadOne = [&](std::uint32_t a) { return bare.Read(a); };
        const auto bareWriteOne = [&](std::uint32_t a) { return bare.Send(0xA5A5A5A5, a); };
        for (int round = 0; round < ROUNDS; ++round) {
            bareRead += ReadRate(slice, bareReadOne) / ROUNDS;
            libRead += ReadRate(slice, LibRead) / ROUNDS;
            bareWrite += WriteRate(slice, bareWriteOne, bareReadOne) / ROUNDS;
            libWrite += WriteRate(slice, LibWrite, LibRead) / ROUNDS;
        }
        CloseConnection();
        close(bare.fd);
        StopSim(sim);
        std::printf("%-8s %14s %14s %8s\n", "", "library", "bare loop", "ratio");
        std::printf("%-8s %14.0f %14.0f %8.3f\n", "read", libRead, bareRead, libRead / bareRead);
        std::printf("%-8s %14.0f %14.0f %8.3f\n", "write", libWrite, bareWrite,
                    libWrite / bareWrite);
    }
    {
        const SimProcess sim = StartSim(simPath, {"--baud", "115200"});
        if (OpenConnection(nullptr, sim.port.c_str()) != 0)
            return 1;
        const double libRead = ReadRate(seconds, LibRead);
        const double libWrite = WriteRate(seconds, LibWrite, LibRead);
        CloseConnection();
        StopSim(sim);
        // 10 bit times a byte; a read moves 24 bytes, a write 12.
        const double readLimit = 115200.0 / 10 / 24, writeLimit = 115200.0 / 10 / 12;
        std::printf("\nat 115200 baud (the sim paces the line both ways)\n");
        std::printf("%-8s %14s %14s %8s\n", "", "library", "line limit", "ratio");
        std::printf("%-8s %14.0f %14.0f %8.3f\n", "read", libRead, readLimit, libRead / readLimit);
        std::printf("%-8s %14.0f %14.0f %8.3f\n", "write", libWrite, writeLimit,
                    libWrite / writeLimit);
    }
    return 0;
}
