#include "line_figures.h"

#include "protocol/record.h"
#include "sim_process.h"
#include "tools/sim/adapters.h"
#include "tools/sim/line.h"
#include "uartmem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <csignal>
#include <ctime>
#include <linux/perf_event.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A sim pacing the line at baud, with these flags after.
SimProcess StartLine(const std::string &simPath, int baud, std::vector<std::string> flags = {})
{
    flags.insert(flags.begin(), {"--baud", std::to_string(baud)});
    return StartSim(simPath, flags);
}

// The system calls this thread makes, counted by the kernel (the
// raw_syscalls:sys_enter tracepoint; needs root or a low
// kernel.perf_event_paranoid). Counts -1 when it can't.
class SyscallCount {
public:
    SyscallCount()
    {
        std::ifstream idFile("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
        long long id = -1;
        if (!(idFile >> id))
            return;
        perf_event_attr a{};
        a.type = PERF_TYPE_TRACEPOINT;
        a.size = sizeof a;
        a.config = static_cast<__u64>(id);
        a.disabled = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    ~SyscallCount()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SyscallCount(const SyscallCount &) = delete;
    SyscallCount &operator=(const SyscallCount &) = delete;

    template <typename F> long long Of(F work)
    {
        if (fd_ < 0)
            return work() ? -1 : -2;
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        const bool ok = work();
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long n = -1;
        if (read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n))
            n = -1;
        return ok ? n : -2;
    }

private:
    int fd_ = -1;
};

// The sim's pseudo-terminal opened as a plain program would: blocking, raw,
// a read coming back with what has come (or after a second with nothing).
int OpenPlain(const std::string &port)
{
    const int fd = open(("/dev/" + port).c_str(), O_RDWR | O_NOCTTY);
    termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0)
        return -1;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 10;
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The bare pipelined loop: count words from 0 with `window` requests in
// flight, each refill in one write, each read taking what has come.
bool BareBlock(int fd, int count, int window)
{
    int sent = 0, taken = 0;
    const auto send = [&](int n) {
        std::vector<MemoryCommand> r;
        for (int i = 0; i < n; ++i)
            r.push_back({UARTMEM_CMD_READ, 4u * static_cast<std::uint32_t>(sent + i), 0});
        sent += n;
        const ssize_t bytes = static_cast<ssize_t>(r.size() * sizeof r[0]);
        return write(fd, r.data(), static_cast<std::size_t>(bytes)) == bytes;
    };
    unsigned char buf[4096];
    std::size_t have = 0;
    if (!send(std::min(window, count)))
        return false;
    while (taken < count) {
        const ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
        const std::size_t whole = have / UARTMEM_RECORD_SIZE;
        taken += static_cast<int>(whole);
        std::memmove(buf, buf + whole * UARTMEM_RECORD_SIZE, have % UARTMEM_RECORD_SIZE);
        have %= UARTMEM_RECORD_SIZE;
        const int more = std::min(count - sent, window - (sent - taken));
        if (more > 0 && !send(more))
            return false;
    }
    return true;
}

void PrintPerWord(long long calls, int words)
{
    if (calls == -2)
        std::printf(" %10s", "failed");
    else if (calls < 0)
        std::printf(" %10s", "n/a");
    else
        std::printf(" %10.2f", static_cast<double>(calls) / words);
}

// One exchange at a time on the line model itself, with a host that answers
// at once: the most words a second that line allows.
double ModelOneAtATime(int baud, const sim::Pacing &line)
{
    sim::Target target(0, {}, false);
    sim::Pacing p = line;
    p.baud = static_cast<unsigned>(baud);
    sim::Line model(target, p);
    constexpr int EXCHANGES = 400;
    sim::Nanos now = 0;
    for (int k = 0; k < EXCHANGES; ++k) {
        const sim::RecordBytes r =
            sim::Encode({UARTMEM_CMD_READ, 4u * static_cast<std::uint32_t>(k), 0});
        model.FromHost(r.data(), r.size(), now);
        for (std::size_t got = 0; got < UARTMEM_RECORD_SIZE;) {
            const sim::Nanos next = model.NextDelivery();
            if (next < 0)
                return -1;
            now = std::max(now, next);
            got += model.Advance(now).size();
        }
    }
    return EXCHANGES / (static_cast<double>(now) / 1e9);
}

// Words a second of ReadMemory one at a time for about `seconds`.
double ReadRate(double seconds)
{
    const auto start = Clock::now();
    long n = 0;
    std::uint32_t v = 0;
    do {
        for (int i = 0; i < 32; ++i, ++n)
            if (ReadMemory(4u * static_cast<std::uint32_t>(i), &v) != 0)
                return -1;
    } while (SecondsSince(start) < seconds);
    return static_cast<double>(n) / SecondsSince(start);
}

// Words a second of a bare write/read loop one at a time, on an open fd.
double BareReadRate(int fd, double seconds)
{
    const auto start = Clock::now();
    long n = 0;
    do {
        for (int i = 0; i < 32; ++i, ++n)
            if (!BareBlock(fd, 1, 1))
                return -1;
    } while (SecondsSince(start) < seconds);
    return static_cast<double>(n) / SecondsSince(start);
}

// The same figure for Windows' read path, counted on the unit tests' fake
// of the Windows calls by uartmem-windows-calls, beside this program.
int WindowsCallsPerWord()
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
    program = program.substr(0, program.find_last_of('/') + 1) + "uartmem-windows-calls";
    if (access(program.c_str(), X_OK) != 0) {
        std::printf("\n(no %s: the Windows calls are left out)\n", program.c_str());
        return 0;
    }
    std::fflush(stdout);
    const int status = std::system(program.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

} // namespace

int SyscallsPerWord(const std::string &simPath)
{
    std::printf("\nsystem calls a word, window-8 block read (this thread's, counted by the "
                "kernel), beside a bare pipelined loop on the same line\n");
    std::printf("%-22s %10s %10s %10s\n", "", "library", "bare loop", "ratio");
    struct Row {
        int baud;
        const char *latency;
        int words;
    };
    SyscallCount counter;
    int failed = 0;
    for (const Row row :
         {Row{115200, nullptr, 1024}, Row{921600, nullptr, 8192}, Row{921600, "16", 8192}}) {
        std::vector<std::string> flags;
        if (row.latency != nullptr)
            flags = {"--latency-ms", row.latency};
        const SimProcess sim = StartLine(simPath, row.baud, flags);
        static std::uint32_t values[8192];
        long long lib = -1, bare = -1;
        if (OpenConnectionEx(nullptr, sim.port.c_str(), row.baud) == 0) {
            ReadMemoryBlock(0, values, 64, 8); // the open's first wait out of the count
            lib = counter.Of([&] { return ReadMemoryBlock(0, values, row.words, 8) == row.words; });
            CloseConnection();
        }
        const int fd = OpenPlain(sim.port);
        if (fd >= 0) {
            bare = counter.Of([&] { return BareBlock(fd, row.words, 8); });
            close(fd);
        }
        StopSim(sim);
        const std::string name =
            std::to_string(row.baud) +
            (row.latency ? std::string(" behind ") + row.latency + " ms" : " direct");
        std::printf("%-22s", name.c_str());
        PrintPerWord(lib, row.words);
        PrintPerWord(bare, row.words);
        if (lib > 0 && bare > 0)
            std::printf(" %10.2f", static_cast<double>(lib) / static_cast<double>(bare));
        std::printf("\n");
        failed += lib == -2 || bare == -2;
    }
    std::printf("(at 115200 direct replies come slower than a wake-up: a read and a write a "
                "wake-up, the bare loop's figure, is the floor)\n");
    failed += WindowsCallsPerWord();
    return failed == 0 ? 0 : 1;
}

double LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    double load = -1;
    f >> load;
    return load;
}

namespace {

// The sims a table's rows are measured with: the one given, then the one
// it replaced, if any, each row right after the other.
std::vector<std::pair<std::string, const char *>> Sims(const Programs &p)
{
    std::vector<std::pair<std::string, const char *>> sims = {{p.sim, ""}};
    if (!p.beforeSim.empty())
        sims.push_back({p.beforeSim, " (before)"});
    return sims;
}

void LoadCaption(double atStart)
{
    std::printf("(load average %.1f at the start, %.1f at the end)\n", atStart, LoadAverage());
}

struct OneAtATimeRow {
    double lib = -1, bare = -1, share = -1;
};

// The library one at a time, then the bare loop, on one sim.
OneAtATimeRow MeasureOneAtATime(const std::string &simPath, int baud,
                                const std::vector<std::string> &flags, double seconds)
{
    OneAtATimeRow r;
    const SimProcess sim = StartLine(simPath, baud, flags);
    const double cpu = CpuSeconds(sim);
    const auto start = Clock::now();
    if (OpenConnectionEx(nullptr, sim.port.c_str(), baud) == 0) {
        r.lib = ReadRate(seconds);
        CloseConnection();
    }
    const int fd = OpenPlain(sim.port);
    if (fd >= 0) {
        r.bare = BareReadRate(fd, seconds);
        close(fd);
    }
    r.share = (CpuSeconds(sim) - cpu) / SecondsSince(start);
    StopSim(sim);
    return r;
}

// Asks the kernel to keep every processor's idle shallow while the fd is
// open (the PM QoS request latency tools such as cyclictest make): on a
// virtual machine a halted processor wakes some 100 us late, which is most
// of what one exchange at a time loses. The request ends with the fd; -1
// where it can't be made (it needs root).
int HoldShallowIdle()
{
    const int fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const std::int32_t none = 0;
    if (fd >= 0 && write(fd, &none, sizeof none) != static_cast<ssize_t>(sizeof none)) {
        close(fd);
        return -1;
    }
    return fd;
}

void PrintOneAtATime(const std::string &name, const OneAtATimeRow &r, double limit)
{
    std::printf("%-36s %9.0f %9.0f %7.3f %9.0f %7.3f %8.2f\n", name.c_str(), r.lib, limit,
                r.lib / limit, r.bare, r.lib / r.bare, r.share);
    std::fflush(stdout);
}

} // namespace

int OneAtATime(const Programs &programs, double seconds)
{
    std::printf("\nReadMemory one at a time, words a second, against the line's limit "
                "(the line model's own, with a host that answers at once) and a bare loop\n");
    std::printf("%-36s %9s %9s %7s %9s %7s %8s\n", "", "library", "limit", "ratio", "bare", "ratio",
                "sim CPU");
    struct Row {
        int baud;
        const char *latency;
    };
    const double load = LoadAverage();
    int failed = 0;
    for (const Row row :
         {Row{115200, nullptr}, Row{921600, nullptr}, Row{115200, "1"}, Row{115200, "16"}}) {
        std::vector<std::string> flags;
        sim::Pacing line;
        if (row.latency != nullptr) {
            flags = {"--latency-ms", row.latency};
            line.latencyMs = std::atoi(row.latency);
        }
        const double limit = ModelOneAtATime(row.baud, line);
        for (const auto &[simPath, which] : Sims(programs)) {
            const OneAtATimeRow r = MeasureOneAtATime(simPath, row.baud, flags, seconds);
            const std::string name =
                std::to_string(row.baud) +
                (row.latency ? std::string(" behind ") + row.latency + " ms" : " direct") + which;
            PrintOneAtATime(name, r, limit);
            failed += r.lib < 0 || r.bare < 0;
            if (row.latency != nullptr)
                continue;
            // The same row beside it with the machine's wake-ups short.
            const int hold = HoldShallowIdle();
            if (hold < 0)
                continue;
            const OneAtATimeRow quick = MeasureOneAtATime(simPath, row.baud, flags, seconds);
            close(hold);
            PrintOneAtATime(name + ", shallow idle", quick, limit);
            failed += quick.lib < 0 || quick.bare < 0;
        }
    }
    LoadCaption(load);
    if (access("/dev/cpu_dma_latency", W_OK) != 0)
        std::printf("(no shallow-idle rows: /dev/cpu_dma_latency needs root)\n");
    else
        std::printf("(shallow idle: every processor kept out of halt through /dev/cpu_dma_latency "
                    "for that row, as latency tools ask)\n");
    return failed == 0 ? 0 : 1;
}

namespace {

// One row of block reads over the windows on one sim: each window's
// fraction of the line, then the sim's share of a core over the row.
bool WindowRow(const std::string &simPath, const std::vector<std::string> &flags,
               const std::vector<std::int32_t> &windows, double seconds)
{
    constexpr int BAUD = 921600;
    static std::uint32_t values[96 * 64];
    const SimProcess sim = StartLine(simPath, BAUD, flags);
    if (OpenConnectionEx(nullptr, sim.port.c_str(), BAUD) != 0)
        return false;
    const double cpu = CpuSeconds(sim);
    const auto start = Clock::now();
    for (std::int32_t w : windows) {
        // Long enough that filling and draining the window weigh little.
        const std::int32_t block =
            std::min<std::int32_t>(std::max<std::int32_t>(96 * w, 1024), 96 * 64);
        const auto began = Clock::now();
        long words = 0;
        do {
            if (ReadMemoryBlock(0, values, block, w) <= 0)
                break;
            words += block;
        } while (SecondsSince(began) < seconds / 2);
        std::printf(" %7.3f", static_cast<double>(words) / SecondsSince(began) / (BAUD / 120.0));
        std::fflush(stdout);
    }
    std::printf(" %8.2f\n", (CpuSeconds(sim) - cpu) / SecondsSince(start));
    CloseConnection();
    StopSim(sim);
    return true;
}

// What a sim can't do without at 921600 on this machine: a wake-up and a
// write to a pseudo-terminal (whose other end a reader waits on) for each
// 14-byte run of a busy line, every 152 us. Its share of a core over
// `seconds`; -1 when it can't be measured.
double RunsFloor(double seconds)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const pid_t reader = fork();
    if (reader == 0) {
        close(master);
        char sink[4096];
        while (read(slave, sink, sizeof sink) > 0) {
        }
        _exit(0);
    }
    close(slave);
    prctl(PR_SET_TIMERSLACK, 1000UL); // as the sim has it
    const long run = 14 * 10'000'000'000ll / 921600;
    const std::uint8_t bytes[14] = {};
    rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
        at.tv_nsec += run;
        at.tv_sec += at.tv_nsec / 1'000'000'000;
        at.tv_nsec %= 1'000'000'000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (write(master, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
            break;
    }
    getrusage(RUSAGE_THREAD, &after);
    const double wall = SecondsSince(start);
    prctl(PR_SET_TIMERSLACK, 0UL);
    close(master);
    kill(reader, SIGTERM);
    waitpid(reader, nullptr, 0);
    const auto cpu = [](const rusage &u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return (cpu(after) - cpu(before)) / wall;
}

} // namespace

int WindowsOverAdapters(const Programs &programs, double seconds)
{
    const std::vector<std::int32_t> windows = {1, 8, 12, 16, 64};
    std::printf("\nblock reads at 921600, words a second as a fraction of the line's limit "
                "(baud / 120), over adapters as their Linux drivers have them\n");
    std::printf("%-34s", "window");
    for (std::int32_t w : windows)
        std::printf(" %7d", static_cast<int>(w));
    std::printf(" %8s\n", "sim CPU");
    struct Row {
        const char *name;
        std::vector<std::string> flags;
        bool before; // measured with the sim replaced too
    };
    std::vector<Row> rows = {{"direct", {}, true},
                             {"62-byte packets, 16 ms", {"--latency-ms", "16"}, true}};
    for (std::size_t i = 0; i < sim::ADAPTER_COUNT; ++i)
        rows.push_back({sim::ADAPTERS[i].name, {"--adapter", sim::ADAPTERS[i].name}, false});
    rows.push_back({"ftdi, low latency (1 ms)", {"--adapter", "ftdi", "--latency-ms", "1"}, false});
    const double load = LoadAverage();
    for (const Row &row : rows)
        for (const auto &[simPath, which] : Sims(programs)) {
            if (*which != '\0' && !row.before)
                continue;
            std::printf("%-34s", (std::string(row.name) + which).c_str());
            if (!WindowRow(simPath, row.flags, windows, seconds))
                return 1;
            if (!row.flags.empty())
                continue;
            const int hold = HoldShallowIdle();
            if (hold < 0)
                continue;
            std::printf("%-34s", (std::string(row.name) + ", shallow idle" + which).c_str());
            const bool measured = WindowRow(simPath, row.flags, windows, seconds);
            close(hold);
            if (!measured)
                return 1;
        }
    std::printf("(the floor here: a wake-up and a 14-byte pseudo-terminal write for each run of "
                "a busy direct line, %.2f of a core)\n",
                RunsFloor(seconds / 2));
    LoadCaption(load);
    return 0;
}

namespace {

struct JobRow {
    int baud, bytes;
    const char *latency, *window;
};

// dump, verify and load through one tool on one sim, each the median of
// `runs`, printed as fractions of the line's limit; the sim's share of a
// core after. The count of jobs that failed.
int MeasureJobs(const std::string &toolPath, const std::string &simPath, const JobRow &row,
                int runs, const char *file)
{
    std::vector<std::string> flags;
    if (row.latency != nullptr)
        flags = {"--latency-ms", row.latency};
    const SimProcess sim = StartLine(simPath, row.baud, flags);
    const std::string baud = std::to_string(row.baud);
    const double words = row.bytes / 4.0;
    const double line = words * 120.0 / row.baud;
    // load sends a read-back after each 64 writes, which take the line too.
    const double loadLine = (words + words / 64) * 120.0 / row.baud;
    const double cpu = CpuSeconds(sim);
    const auto start = Clock::now();
    int failed = 0;
    for (const char *job : {"dump", "verify", "load"}) {
        std::vector<double> times;
        bool ok = true;
        for (int run = 0; run < runs; ++run) {
            std::vector<std::string> args = {"-q", "-p", sim.port,   "-b",
                                             baud, "-w", row.window, job};
            if (std::strcmp(job, "dump") == 0)
                args.insert(args.end(), {"0", std::to_string(row.bytes), file});
            else
                args.insert(args.end(), {file, "0"});
            const auto began = Clock::now();
            const int status = WaitProgram(StartProgram(toolPath, args, false));
            times.push_back(SecondsSince(began));
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        const double limit = std::strcmp(job, "load") == 0 ? loadLine : line;
        std::printf(" %8.3f%s", limit / Median(times), ok ? "" : "!");
        std::fflush(stdout);
        failed += !ok;
    }
    std::printf(" %8.2f\n", (CpuSeconds(sim) - cpu) / SecondsSince(start));
    StopSim(sim);
    return failed;
}

} // namespace

int JobsThroughTheTool(const Programs &programs, int runs)
{
    if (access(programs.tool.c_str(), X_OK) != 0) {
        std::printf("\n(no %s: the job rows are left out)\n", programs.tool.c_str());
        return 0;
    }
    char file[] = "/tmp/uartmem-bench-job-XXXXXX";
    const int fd = mkstemp(file);
    if (fd < 0)
        return 1;
    close(fd);
    std::printf("\nwhole jobs through the tool, from its start to its exit, as a fraction of the "
                "line's limit (records each way * 120 / baud), median of %d\n",
                runs);
    std::printf("%-40s %8s %8s %8s %8s\n", "", "dump", "verify", "load", "sim CPU");
    // The tool and sim a change replaced, if any, row for row after these.
    std::vector<std::pair<std::string, std::string>> pairs = {{programs.tool, programs.sim}};
    if (!programs.beforeTool.empty() || !programs.beforeSim.empty())
        pairs.push_back({programs.beforeTool.empty() ? programs.tool : programs.beforeTool,
                         programs.beforeSim.empty() ? programs.sim : programs.beforeSim});
    const double load = LoadAverage();
    int failed = 0;
    for (const JobRow row : {JobRow{115200, 16384, nullptr, "8"}, JobRow{115200, 16384, "16", "8"},
                             JobRow{921600, 65536, nullptr, "8"}, JobRow{921600, 65536, "16", "8"},
                             JobRow{921600, 65536, "16", "12"}})
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const std::string name = std::to_string(row.baud) +
                                     (row.latency ? std::string(" behind ") + row.latency + " ms"
                                                  : std::string(" direct")) +
                                     ", -w " + row.window + (k > 0 ? " (before)" : "");
            std::printf("%-40s", name.c_str());
            failed += MeasureJobs(pairs[k].first, pairs[k].second, row, runs, file);
        }
    LoadCaption(load);
    unlink(file);
    if (failed)
        std::printf("(! a job failed)\n");
    return failed == 0 ? 0 : 1;
}
