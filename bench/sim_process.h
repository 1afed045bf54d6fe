// uartmem-sim as a child process, for programs that drive the library
// against it.
#ifndef UARTMEM_BENCH_SIM_PROCESS_H
#define UARTMEM_BENCH_SIM_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct SimProcess {
    pid_t pid = -1;
    std::string port; // what the sim printed: the name to open
};

// Starts the sim with these flags and waits for its port name; exits the
// program with a message if it can't.
SimProcess StartSim(const std::string &path, const std::vector<std::string> &flags);
void StopSim(const SimProcess &sim);

// uartmem-sim in the folder of the running program.
std::string SimBeside(const char *argv0);

#endif
