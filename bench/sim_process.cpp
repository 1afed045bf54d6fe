#include "sim_process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every program started here and not yet stopped: stopped at exit too, so a
// run that ends early leaves nothing behind.
std::vector<pid_t> running;

void StopAll()
{
    for (pid_t pid : running) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    running.clear();
}

} // namespace

SimProcess StartProgram(const std::string &path, const std::vector<std::string> &flags,
                        bool waitForLine)
{
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    static const bool registered = std::atexit(StopAll) == 0;
    (void)registered;
    SimProcess s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &f : flags)
            argv.push_back(const_cast<char *>(f.c_str()));
        argv.push_back(nullptr);
        execvp(path.c_str(), argv.data());
        _exit(127);
    }
    running.push_back(s.pid);
    close(out[1]);
    char c;
    while (waitForLine && read(out[0], &c, 1) == 1 && c != '\n')
        s.port += c;
    close(out[0]);
    if (waitForLine && s.port.empty()) {
        std::fprintf(stderr, "cannot start %s\n", path.c_str());
        std::exit(1);
    }
    return s;
}

void StopSim(const SimProcess &s)
{
    kill(s.pid, SIGTERM);
    waitpid(s.pid, nullptr, 0);
    running.erase(std::remove(running.begin(), running.end(), s.pid), running.end());
}

std::string SimBeside(const char *argv0)
{
    const std::string self = argv0;
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
           "/uartmem-sim";
}
