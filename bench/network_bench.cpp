// uartmem-network-bench: a 16 KiB dump (ReadMemoryBlock, window 8) of a
// sim pacing a real 115200-baud line, on its own pseudo-terminal and over
// tcp:// through ser2net on loopback (its default accepter, and
// tcp(nodelay)), in alternating rounds; each as seconds and as a ratio to
// the local port.
//   uartmem-network-bench [--sim PATH] [--rounds N]
#include "sim_process.h"
#include "uartmem.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int32_t WORDS = 4096; // 16 KiB
constexpr std::int32_t WINDOW = 8;

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// Whether something listens on 127.0.0.1:port, from the kernel's table:
// connecting to ask would hold ser2net's port for a moment.
bool Listening(int port)
{
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        char local[64] = {}, remote[64] = {};
        unsigned state = 0;
        if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) == 3 &&
            wanted == std::string(local) && state == 0x0A)
            return true;
    }
    return false;
}

// ser2net serving device on two ports of loopback: its default accepter
// and one with nodelay. Gives the config file to remove.
std::string WriteConfig(const std::string &device, int plain, int nodelay)
{
    char path[] = "/tmp/uartmem-network-bench-XXXXXX.yaml"; // ser2net wants .yaml
    const int fd = mkstemps(path, 5);
    if (fd < 0)
        return "";
    close(fd);
    std::ofstream config(path);
    for (const auto &[name, accepter] :
         {std::pair<const char *, std::string>{"plain", "tcp"}, {"nodelay", "tcp(nodelay)"}})
        config << "connection: &" << name << "\n  accepter: " << accepter << ",127.0.0.1,"
               << (accepter == "tcp" ? plain : nodelay) << "\n  connector: serialdev,/dev/"
               << device << ",115200n81,local\n  options:\n    chardelay: false\n";
    return path;
}

// One dump's seconds; -1 when the open or a word failed.
double DumpSeconds(const std::string &port)
{
    if (OpenConnection(nullptr, port.c_str()) != 0)
        return -1;
    static std::uint32_t words[WORDS];
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t read = ReadMemoryBlock(0, words, WORDS, WINDOW);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CloseConnection();
    return read == WORDS ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"uartmem-network-bench: a dump through ser2net against one on a local port"};
    std::string simPath = SimBeside(argv[0]);
    int rounds = 3;
    app.add_option("--sim", simPath, "uartmem-sim to run");
    app.add_option("--rounds", rounds, "rounds, each dumping once through every path")
        ->check(CLI::Range(1, 100));
    CLI11_PARSE(app, argc, argv);

    const SimProcess local = StartSim(simPath, {"--baud", "115200"});
    const SimProcess far = StartSim(simPath, {"--baud", "115200"});
    const int plain = FreePort(), nodelay = FreePort();
    const std::string config = WriteConfig(far.port, plain, nodelay);
    if (config.empty())
        return 1;
    const SimProcess server = StartProgram("ser2net", {"-n", "-u", "-c", config}, false);
    for (int i = 0; i < 400 && !(Listening(plain) && Listening(nodelay)); ++i)
        usleep(25000);

    const char *names[] = {"local port", "ser2net tcp", "ser2net tcp(nodelay)"};
    const std::string ports[] = {local.port, "tcp://127.0.0.1:" + std::to_string(plain),
                                 "tcp://127.0.0.1:" + std::to_string(nodelay)};
    std::vector<double> seconds[3];
    int failed = 0;
    for (int round = 0; round < rounds; ++round)
        for (int way = 0; way < 3; ++way) {
            // ser2net lets the device go a moment after its last client.
            if (way > 0)
                usleep(200000);
            const double s = DumpSeconds(ports[way]);
            if (s < 0)
                ++failed;
            else
                seconds[way].push_back(s);
        }
    for (const SimProcess &p : {server, far, local})
        StopSim(p);
    unlink(config.c_str());

    std::printf("16 KiB dump, window %d, at 115200 baud (the line's limit: %.2f s); median of "
                "%d rounds\n",
                WINDOW, WORDS * 120.0 / 115200, rounds);
    std::printf("%-22s %10s %18s\n", "", "seconds", "local / this");
    double median[3] = {};
    for (int way = 0; way < 3; ++way) {
        std::vector<double> &s = seconds[way];
        if (s.empty())
            continue;
        std::sort(s.begin(), s.end());
        median[way] = s[s.size() / 2];
        std::printf("%-22s %10.3f %18.3f\n", names[way], median[way],
                    median[0] > 0 ? median[0] / median[way] : 0.0);
    }
    if (failed != 0)
        std::printf("%d dumps failed\n", failed);
    return failed == 0 ? 0 : 1;
}
