// uartmem-sim as a child process, for programs that drive the library
// against it.
#ifndef UARTMEM_BENCH_SIM_PROCESS_H
#define UARTMEM_BENCH_SIM_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct SimProcess {
    pid_t pid = -1;
    std::string port; // the first line it printed: for a sim, the name to open
};

// Starts a program (found on PATH if need be) with these arguments and, if
// asked, waits for the first line of its output (else its output is
// dropped); exits this program with a message if it can't.
SimProcess StartProgram(const std::string &path, const std::vector<std::string> &args,
                        bool waitForLine = true);
inline SimProcess StartSim(const std::string &path, const std::vector<std::string> &flags)
{
    return StartProgram(path, flags);
}
void StopSim(const SimProcess &sim); // any program started here
// Waits for a program to end; its wait status.
int WaitProgram(const SimProcess &p);

// uartmem-sim in the folder of the running program; another program there.
std::string SimBeside(const char *argv0);
std::string Beside(const char *argv0, const std::string &program);

// The processor time (user and system, in seconds) a running program has
// used so far, from /proc; -1 when it can't be read.
double CpuSeconds(const SimProcess &p);

#endif
