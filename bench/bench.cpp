// uartmem-bench: exchanges per second through the library against uartmem-sim
// on a pseudo-terminal, next to a bare write/read loop of the same records on
// the same kind of line; and, with the sim pacing a real 115200-baud line,
// the library's rate against the line's own limit.
//   uartmem-bench [--sim PATH] [--tool PATH] [--seconds S] [--rounds N] [--chain] [--line]
// --chain adds the path of a board on another machine: ser2net and socat.
#include "protocol/record.h"
#include "command_line.h"
#include "line_figures.h"
#include "sim_process.h"
#include "uartmem.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A sim pacing the line at baud, behind a USB adapter's latency timer of
// latency ms when one is given; and the row's name for it.
SimProcess StartPacedSim(const std::string &simPath, const std::string &baud, const char *latency)
{
    std::vector<std::string> flags = {"--baud", baud};
    if (latency != nullptr)
        flags.insert(flags.end(), {"--latency-ms", latency});
    return StartSim(simPath, flags);
}

std::string RowName(const std::string &baud, const char *latency)
{
    return baud + (latency != nullptr ? " behind " + std::string(latency) + " ms" : " direct");
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The share of one core a sim has used since this was made: what pacing the
// line costs it, which must leave it keeping time on a busy machine.
class SimLoad {
public:
    explicit SimLoad(const SimProcess &sim) : sim_(sim), cpu_(CpuSeconds(sim)), start_(Clock::now())
    {
    }
    double Share() const
    {
        const double wall = std::chrono::duration<double>(Clock::now() - start_).count();
        return (CpuSeconds(sim_) - cpu_) / wall;
    }

private:
    const SimProcess &sim_;
    double cpu_;
    Clock::time_point start_;
};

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
        if (!Send(UARTMEM_CMD_READ, address))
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

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// A free TCP port on the loopback interface.
int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

bool Listening(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(port);
    const bool ok = connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A board on another machine, on loopback: the sim, ser2net serving its
// pseudo-terminal on a TCP port, uartmem-remote (socat) making a local port of
// that; measured in alternating rounds against the sim's own pseudo-terminal.
int ThroughTheChain(const std::string &simPath, double seconds)
{
    const SimProcess direct = StartSim(simPath, {});
    const SimProcess far = StartSim(simPath, {});
    const int port = FreePort();
    char config[] = "/tmp/uartmem-bench-ser2net-XXXXXX.yaml"; // ser2net wants .yaml
    const int fd = mkstemps(config, 5);
    const std::string yaml = "connection: &sim\n  accepter: tcp,127.0.0.1," + std::to_string(port) +
                             "\n  connector: serialdev,/dev/" + far.port +
                             ",115200n81,local\n  options:\n    chardelay: false\n";
    if (fd < 0 || write(fd, yaml.data(), yaml.size()) != static_cast<ssize_t>(yaml.size()))
        return 1;
    close(fd);
    const SimProcess server = StartProgram("ser2net", {"-n", "-u", "-c", config}, false);
    for (int i = 0; i < 200 && !Listening(port); ++i)
        usleep(25000);
    const SimProcess remote =
        StartProgram(UARTMEM_REMOTE_SCRIPT, {"127.0.0.1:" + std::to_string(port),
                                             "uartmem-bench-" + std::to_string(port)});
    constexpr int ROUNDS = 5;
    const double slice = seconds / ROUNDS;
    double rates[2][3] = {}; // [direct, chain][read, write, block read with a window of 8]
    static std::uint32_t values[256];
    const auto block = [](std::uint32_t) { return ReadMemoryBlock(0, values, 256, 8) == 256; };
    const std::string ports[2] = {direct.port, remote.port};
    for (int round = 0; round < ROUNDS; ++round)
        for (int way = 0; way < 2; ++way) {
            if (OpenConnection(nullptr, ports[way].c_str()) != 0)
                return 1;
            rates[way][0] += ReadRate(slice, LibRead) / ROUNDS;
            rates[way][1] += WriteRate(slice, LibWrite, LibRead) / ROUNDS;
            rates[way][2] += Rate(slice, 1, block, Nothing) * 256 / ROUNDS;
            CloseConnection();
        }
    for (const SimProcess &p : {remote, server, far, direct})
        StopSim(p);
    unlink(config);
    std::printf("\nthrough ser2net and socat on loopback, against the sim's own pseudo-terminal\n");
    std::printf("%-8s %14s %14s %8s\n", "", "chain", "direct", "ratio");
    const char *names[3] = {"read", "write", "window 8"};
    for (int k = 0; k < 3; ++k)
        std::printf("%-8s %14.0f %14.0f %8.3f\n", names[k], rates[1][k], rates[0][k],
                    rates[1][k] / rates[0][k]);
    return 0;
}

// Words a second through ReadMemoryBlock for each window, at 115200 and
// 921600 baud, direct and behind a USB adapter's 16 ms latency timer, as
// fractions of what the line carries each way (a twelfth of a tenth of its
// rate).
int Windows(const std::string &simPath, double seconds)
{
    constexpr std::int32_t WINDOWS[] = {1, 2, 4, 8, 16};
    // Blocks long enough that filling and draining the window (and an
    // adapter's last packet) weigh little: a tenth of a second of line a
    // request in flight at 115200.
    constexpr std::int32_t BLOCK_PER_WINDOW = 96;
    std::printf("\nblock reads, words a second as a fraction of the line's limit (baud / 120)\n");
    std::printf("%-20s", "window");
    for (std::int32_t w : WINDOWS)
        std::printf(" %7d", static_cast<int>(w));
    std::printf(" %8s\n", "sim CPU");
    struct Row {
        std::int32_t baud;
        const char *latency; // ms, or nothing
    };
    for (const Row row :
         {Row{115200, nullptr}, Row{115200, "16"}, Row{921600, nullptr}, Row{921600, "16"}}) {
        const std::string baud = std::to_string(row.baud);
        const SimProcess sim = StartPacedSim(simPath, baud, row.latency);
        if (OpenConnectionEx(nullptr, sim.port.c_str(), row.baud) != 0)
            return 1;
        const double limit = row.baud / 120.0;
        std::printf("%-20s", RowName(baud, row.latency).c_str());
        const SimLoad load(sim);
        for (std::int32_t w : WINDOWS) {
            static std::uint32_t values[BLOCK_PER_WINDOW * 16];
            const std::int32_t block = BLOCK_PER_WINDOW * w;
            const double rate =
                Rate(
                    seconds / 2, 1,
                    [&](std::uint32_t) { return ReadMemoryBlock(0, values, block, w) == block; },
                    Nothing) *
                block;
            std::printf(" %7.3f", rate / limit);
            std::fflush(stdout);
        }
        std::printf(" %8.2f\n", load.Share());
        CloseConnection();
        StopSim(sim);
    }
    return 0;
}

// `uartmem watch` of 8 words 8 bytes apart, --interval 10, at 115200: polls
// a second, window 1 beside window 8, against what the interval and the
// line allow one after the other (1 / (interval + 9 words * 120 / baud)).
// The sim counts reads of the first word, so a read of it afterwards gives
// the polls.
int WatchThroughTheTool(const std::string &simPath, const std::string &toolPath, double seconds)
{
    if (access(toolPath.c_str(), X_OK) != 0)
        return 0;
    constexpr int BAUD = 115200, WORDS = 8, INTERVAL_MS = 10;
    const double allowed = 1.0 / (INTERVAL_MS / 1000.0 + (WORDS + 1) * 120.0 / BAUD);
    std::printf("\nuartmem watch of %d words 8 bytes apart, --interval %d, at %d: polls a second\n",
                WORDS, INTERVAL_MS, BAUD);
    std::printf("%-20s %10s %14s %8s\n", "", "polls/s", "interval+line", "ratio");
    int failed = 0;
    for (const char *window : {"1", "8"}) {
        const SimProcess sim =
            StartSim(simPath, {"--baud", std::to_string(BAUD), "--counter", "0x100"});
        std::vector<std::string> args = {
            "-p",   sim.port, "-b",         std::to_string(BAUD),       "-w",
            window, "watch",  "--interval", std::to_string(INTERVAL_MS)};
        for (int i = 0; i < WORDS; ++i)
            args.push_back(std::to_string(0x100 + 8 * i));
        const auto start = Clock::now();
        const SimProcess watch = StartProgram(toolPath, args, false);
        usleep(static_cast<useconds_t>(seconds * 1e6));
        kill(watch.pid, SIGINT);
        const int status = WaitProgram(watch);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        const SimProcess read =
            StartProgram(toolPath, {"-p", sim.port, "-b", std::to_string(BAUD), "read", "0x100"});
        WaitProgram(read);
        StopSim(sim);
        const std::size_t colon = read.port.find(": ");
        // Stopped by Ctrl-C, watch exits 130 as a shell's programs do.
        const bool ok =
            WIFEXITED(status) && WEXITSTATUS(status) == 130 && colon != std::string::npos;
        failed += !ok;
        const double polls =
            ok ? static_cast<double>(std::strtoul(read.port.c_str() + colon + 2, nullptr, 16)) : 0;
        std::printf("%-20s %10.1f %14.1f %8.3f%s\n", (std::string("window ") + window).c_str(),
                    polls / took, allowed, polls / took / allowed, ok ? "" : "  (watch failed)");
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}

// Through `uartmem serve` on loopback at 115200: one client's window-8 dump
// of 16 KiB, then two clients' at once, each as its share of the line's
// limit (its words * 120 / baud over its own time).
int ThroughServe(const std::string &simPath, const std::string &toolPath,
                 const std::string &servePath)
{
    if (access(servePath.c_str(), X_OK) != 0 || access(toolPath.c_str(), X_OK) != 0) {
        std::printf("\n(no %s: the serve rows are left out)\n", servePath.c_str());
        return 0;
    }
    constexpr int BAUD = 115200, BYTES = 16384;
    const SimProcess sim = StartSim(simPath, {"--baud", std::to_string(BAUD)});
    SimProcess server =
        StartProgram(servePath, {"-p", sim.port, "-w", "8", "--listen", "127.0.0.1:0"});
    const std::string port = "tcp://" + server.port.substr(server.port.find(' ') + 1);
    std::printf("\nuartmem -w 8 dump of %d bytes through uartmem serve -w 8 on loopback at %d, as "
                "a fraction of the line's limit\n",
                BYTES, BAUD);
    std::printf("%-24s %10s %10s %8s\n", "", "line s", "tool s", "ratio");
    const double line = BYTES / 4 * 120.0 / BAUD;
    int failed = 0;
    for (int clients : {1, 2}) {
        std::vector<SimProcess> tools;
        std::vector<std::string> files;
        const auto start = Clock::now();
        for (int c = 0; c < clients; ++c) {
            files.push_back("/tmp/uartmem-bench-serve-" + std::to_string(getpid()) + "-" +
                            std::to_string(c));
            tools.push_back(
                StartProgram(toolPath,
                             {"-q", "-p", port, "-w", "8", "dump", std::to_string(0x10000 * c),
                              std::to_string(BYTES), files.back()},
                             false));
        }
        for (int c = 0; c < clients; ++c) {
            const int status = WaitProgram(tools[c]);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            failed += !ok;
            unlink(files[c].c_str());
            std::printf("%-24s %10.3f %10.3f %8.3f%s\n",
                        (std::to_string(clients) + (clients == 1 ? " client" : " clients, #") +
                         (clients == 1 ? "" : std::to_string(c + 1)))
                            .c_str(),
                        line, took, line / took, ok ? "" : "  (the dump failed)");
        }
        std::fflush(stdout);
    }
    StopSim(server);
    StopSim(sim);
    return failed == 0 ? 0 : 1;
}

// One timed `uartmem -q -w 8 dump` of bytes from port into file; its seconds,
// or -1 when it failed.
double TimedDump(const std::string &toolPath, const std::string &port, const std::string &baud,
                 int bytes, const char *file)
{
    const auto start = Clock::now();
    const SimProcess tool = StartProgram(
        toolPath,
        {"-q", "-p", port, "-b", baud, "-w", "8", "dump", "0", std::to_string(bytes), file}, false);
    const int status = WaitProgram(tool);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    struct stat st;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(file, &st) == 0 &&
                    st.st_size == bytes;
    return ok ? took : -1;
}

// A 64 KiB `dump -w 8` through `uartmem serve -w 8` beside the same dump on
// the port itself, in alternating runs on one paced sim: the server's cost.
// The goal: 0.95 or more at both rates.
int ServeBesideDirect(const std::string &simPath, const std::string &toolPath,
                      const std::string &servePath)
{
    if (access(servePath.c_str(), X_OK) != 0 || access(toolPath.c_str(), X_OK) != 0)
        return 0;
    constexpr int BYTES = 65536, RUNS = 3;
    char file[] = "/tmp/uartmem-bench-served-XXXXXX";
    const int fd = mkstemp(file);
    if (fd < 0)
        return 1;
    close(fd);
    std::printf("\nuartmem -w 8 dump of %d bytes through uartmem serve -w 8 beside the same dump "
                "direct, median of %d (goal: 0.95)\n",
                BYTES, RUNS);
    std::printf("%-24s %10s %10s %8s\n", "", "direct s", "served s", "ratio");
    int failed = 0;
    for (int rate : {115200, 921600}) {
        const std::string baud = std::to_string(rate);
        const SimProcess sim = StartPacedSim(simPath, baud, nullptr);
        std::vector<double> direct, through;
        for (int run = 0; run < RUNS; ++run) {
            // The server holds the port while it runs: started for each
            // served dump (not timed) and stopped before the direct one.
            const SimProcess server = StartProgram(
                servePath, {"-p", sim.port, "-b", baud, "-w", "8", "--listen", "127.0.0.1:0"});
            const std::string served = "tcp://" + server.port.substr(server.port.find(' ') + 1);
            through.push_back(TimedDump(toolPath, served, baud, BYTES, file));
            StopSim(server);
            direct.push_back(TimedDump(toolPath, sim.port, baud, BYTES, file));
        }
        StopSim(sim);
        const double d = Median(direct), t = Median(through);
        const bool ok = d > 0 && t > 0;
        failed += !ok;
        std::printf("%-24s %10.3f %10.3f %8.3f%s\n", RowName(baud, nullptr).c_str(), d, t,
                    ok ? d / t : 0.0, ok ? "" : "  (a dump failed)");
        std::fflush(stdout);
    }
    unlink(file);
    return failed == 0 ? 0 : 1;
}

// Keeping the line busy: each table, failing the run if one failed.
int LineFigures(const Programs &programs, double seconds, int jobRuns)
{
    int failed = SyscallsPerWord(programs.sim);
    failed |= OneAtATime(programs, seconds);
    failed |= WindowsOverAdapters(programs, seconds);
    failed |= JobsThroughTheTool(programs, jobRuns);
    return failed;
}

} // namespace

int main(int argc, char **argv)
{
    std::string simPath = SimBeside(argv[0]);
    std::string toolPath = Beside(argv[0], "uartmem");
    double seconds = 2;
    int rounds = 10;
    bool chain = false, lineOnly = false;
    int jobRuns = 3;
    CLI::App app{"uartmem-bench: exchanges per second through the library against uartmem-sim, "
                 "next to a bare loop on the same line"};
    app.add_option("--sim", simPath, "the uartmem-sim to run")->capture_default_str();
    app.add_option("--tool", toolPath, "the uartmem tool, for whole dumps")->capture_default_str();
    std::string beforeSim, beforeTool;
    app.add_option("--before-sim", beforeSim,
                   "a uartmem-sim a change replaced: the one-at-a-time, window and job rows "
                   "again with it, each right after its own");
    app.add_option("--before-tool", beforeTool,
                   "a uartmem tool a change replaced: the job rows again with it");
    app.add_option("--seconds", seconds, "time for each figure")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();
    app.add_option("--rounds", rounds, "rounds each figure is split into, for the median")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_flag("--chain", chain, "add a board on another machine: ser2net and socat");
    app.add_flag("--line", lineOnly,
                 "only the figures for keeping the line busy: system calls, "
                 "one at a time, adapters and whole jobs");
    app.add_option("--job-runs", jobRuns, "runs of each whole job, for the median")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    if (const auto rc = tools::ParseCommandLine(app, "uartmem-bench", argc, argv))
        return *rc;
    std::printf("uartmem-bench: exchanges per second against uartmem-sim on a pseudo-terminal\n");
    if (lineOnly)
        return LineFigures({simPath, toolPath, beforeSim, beforeTool}, seconds, jobRuns);
    std::printf("\n");
    {
        // Both on one line, in alternating rounds, so that whatever else the
        // machine is doing weighs on both alike; the ratio is the median of
        // the rounds' ratios, which one noisy round can't move.
        const SimProcess sim = StartSim(simPath, {});
        const Bare bare{OpenBare(sim.port)}; // before the library holds the port
        if (OpenConnection(nullptr, sim.port.c_str()) != 0)
            return 1;
        const double slice = seconds / rounds;
        double libRead = 0, bareRead = 0, libWrite = 0, bareWrite = 0;
        std::vector<double> readRatios, writeRatios;
        const auto bareReadOne = [&](std::uint32_t a) { return bare.Read(a); };
        const auto bareWriteOne = [&](std::uint32_t a) { return bare.Send(UARTMEM_CMD_WRITE, a); };
        for (int round = 0; round < rounds; ++round) {
            const double br = ReadRate(slice, bareReadOne), lr = ReadRate(slice, LibRead);
            const double bw = WriteRate(slice, bareWriteOne, bareReadOne);
            const double lw = WriteRate(slice, LibWrite, LibRead);
            bareRead += br / rounds;
            libRead += lr / rounds;
            bareWrite += bw / rounds;
            libWrite += lw / rounds;
            readRatios.push_back(lr / br);
            writeRatios.push_back(lw / bw);
        }
        CloseConnection();
        close(bare.fd);
        StopSim(sim);
        std::printf("%-8s %14s %14s %8s   (median of %d rounds)\n", "", "library", "bare loop",
                    "ratio", rounds);
        std::printf("%-8s %14.0f %14.0f %8.3f\n", "read", libRead, bareRead, Median(readRatios));
        std::printf("%-8s %14.0f %14.0f %8.3f\n", "write", libWrite, bareWrite,
                    Median(writeRatios));
    }
    {
        const SimProcess sim = StartSim(simPath, {"--baud", "115200"});
        const Bare bare{OpenBare(sim.port)};
        if (OpenConnection(nullptr, sim.port.c_str()) != 0)
            return 1;
        const double libRead = ReadRate(seconds, LibRead);
        const double libWrite = WriteRate(seconds, LibWrite, LibRead);
        CloseConnection();
        const double bareRead = ReadRate(seconds, [&](std::uint32_t a) { return bare.Read(a); });
        close(bare.fd);
        StopSim(sim);
        // 10 bit times a byte; a read moves 24 bytes, a write 12.
        const double readLimit = 115200.0 / 10 / 24, writeLimit = 115200.0 / 10 / 12;
        std::printf("\nat 115200 baud (the sim paces the line both ways at once)\n");
        std::printf("%-8s %14s %14s %8s %10s\n", "", "library", "line limit", "ratio", "bare loop");
        std::printf("%-8s %14.0f %14.0f %8.3f %10.0f\n", "read", libRead, readLimit,
                    libRead / readLimit, bareRead);
        std::printf("%-8s %14.0f %14.0f %8.3f\n", "write", libWrite, writeLimit,
                    libWrite / writeLimit);
        std::printf("one read at a time against a bare write/read loop on the line: %.3f\n",
                    libRead / bareRead);
    }
    if (Windows(simPath, seconds) != 0)
        return 1;
    if (LineFigures({simPath, toolPath, beforeSim, beforeTool}, seconds, jobRuns) != 0)
        return 1;
    if (WatchThroughTheTool(simPath, toolPath, seconds) != 0)
        return 1;
    if (ThroughServe(simPath, toolPath, Beside(argv[0], "uartmem-serve")) != 0)
        return 1;
    if (ServeBesideDirect(simPath, toolPath, Beside(argv[0], "uartmem-serve")) != 0)
        return 1;
    if (chain)
        return ThroughTheChain(simPath, seconds);
    return 0;
}
