// uartmem-soak: a long run of mixed exchanges through the library against
// uartmem-sim, with faults at known reads (a reply for another address, none
// at all, one 1.2 s late, a reset banner ahead of one), checking every
// result: a good read gives what was last written there, never a stale word,
// and a faulted read fails with its own line.
//   uartmem-soak [--sim PATH] [--exchanges N] [--wrong-every N] [--silent-every N]
//                [--late-every N] [--stray-every N] [--seed S]
#include "command_line.h"
#include "sim_process.h"
#include "uartmem.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace {

struct Counts {
    long reads = 0, writes = 0, misses = 0, silences = 0;
};

// The library's lines go to a file while the soak runs, to be counted after.
struct CapturedStdout {
    int saved = dup(STDOUT_FILENO);
    std::FILE *file = std::tmpfile();

    CapturedStdout()
    {
        std::fflush(stdout);
        dup2(fileno(file), STDOUT_FILENO);
    }
    long Count(const char *line)
    {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        std::rewind(file);
        long n = 0;
        char buf[256];
        while (std::fgets(buf, sizeof buf, file))
            n += std::strcmp(buf, line) == 0;
        dup2(fileno(file), STDOUT_FILENO);
        return n;
    }
    ~CapturedStdout()
    {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::fclose(file);
    }
};

} // namespace

int main(int argc, char **argv)
{
    std::string simPath = SimBeside(argv[0]);
    long exchanges = 1000000;
    unsigned wrongEvery = 997, silentEvery = 100003, lateEvery = 50021, strayEvery = 20011,
             seed = 1;
    CLI::App app{"uartmem-soak: a long run of mixed exchanges against uartmem-sim, with faults "
                 "at known reads, checking every result"};
    app.add_option("--sim", simPath, "the uartmem-sim to run")->capture_default_str();
    app.add_option("--exchanges", exchanges)->check(CLI::PositiveNumber)->capture_default_str();
    app.add_option("--wrong-every", wrongEvery, "a reply for another address to every Nth read")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--silent-every", silentEvery, "no reply to every Nth read")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--late-every", lateEvery, "a reply 1.2 s late to every Nth read")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--stray-every", strayEvery, "a reset banner ahead of every Nth reply")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--seed", seed)->capture_default_str();
    if (const auto rc = tools::ParseCommandLine(app, "uartmem-soak", argc, argv))
        return *rc;
    const SimProcess sim =
        StartSim(simPath, {"--wrong-address-every", std::to_string(wrongEvery), "--silent-every",
                           std::to_string(silentEvery), "--late-every", std::to_string(lateEvery),
                           "--stray-every", std::to_string(strayEvery)});
    std::mt19937 rng(seed);
    std::unordered_map<std::uint32_t, std::uint32_t> memory; // what we wrote; 0 elsewhere
    Counts counts;
    long failures = 0;
    unsigned readsSent = 0; // the sim counts reads the same way to place its faults

    const auto start = std::chrono::steady_clock::now();
    long expectedMisses = 0, expectedSilences = 0;
    {
        CapturedStdout captured;
        if (OpenConnection(nullptr, sim.port.c_str()) != 0) {
            std::fprintf(stderr, "uartmem-soak: cannot open %s\n", sim.port.c_str());
            return 1;
        }
        for (long i = 0; i < exchanges; ++i) {
            const std::uint32_t address = 4 * (rng() % 4096);
            if (rng() % 2 == 0) {
                const std::uint32_t value = static_cast<std::uint32_t>(rng());
                if (WriteMemory(address, value) != 0) {
                    ++failures;
                    continue;
                }
                memory[address] = value;
                ++counts.writes;
                continue;
            }
            ++readsSent;
            // No reply in time: none at all, or a late one. Else a reply
            // that isn't this address's: another's, or a banner's bytes.
            const bool silent = readsSent % silentEvery == 0 || readsSent % lateEvery == 0;
            const bool wrong =
                !silent && (readsSent % wrongEvery == 0 || readsSent % strayEvery == 0);
            std::uint32_t value = 0xDEADBEEF;
            const std::int32_t rc = ReadMemory(address, &value);
            const auto it = memory.find(address);
            const std::uint32_t expected = it == memory.end() ? 0 : it->second;
            if (silent || wrong) {
                if (rc == -1 && value == 0xDEADBEEF)
                    ++(silent ? counts.silences : counts.misses);
                else
                    ++failures;
                ++(silent ? expectedSilences : expectedMisses);
            } else if (rc == 0 && value == expected) {
                ++counts.reads;
            } else {
                ++failures;
                std::fprintf(stderr, "read %ld at 0x%08x: %d 0x%08x, expected 0x%08x\n", i,
                             static_cast<unsigned>(address), static_cast<int>(rc),
                             static_cast<unsigned>(value), static_cast<unsigned>(expected));
            }
        }
        CloseConnection();
        // Exactly one line per failure, and none for a success.
        const long missLines = captured.Count("Memory Miss\n");
        const long readErrLines = captured.Count("Uart Read Err\n");
        const long writeErrLines = captured.Count("Uart Write Err\n");
        if (missLines != counts.misses || readErrLines != counts.silences || writeErrLines != 0)
            ++failures;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    StopSim(sim);

    std::printf("uartmem-soak: %ld exchanges in %.1f s, %.0f a second\n", exchanges, seconds,
                exchanges / seconds);
    std::printf("  reads ok %ld, writes ok %ld, Memory Miss %ld of %ld expected, "
                "Uart Read Err %ld of %ld expected, unexpected results %ld\n",
                counts.reads, counts.writes, counts.misses, expectedMisses, counts.silences,
                expectedSilences, failures);
    const bool pass =
        failures == 0 && counts.misses == expectedMisses && counts.silences == expectedSilences;
    std::printf("%s\n", pass ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return pass ? 0 : 1;
}
