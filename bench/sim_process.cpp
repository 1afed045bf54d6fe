#include "sim_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

SimProcess StartSim(const std::string &path, const std::vector<std::string> &flags)
{
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    SimProcess s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &f : flags)
            argv.push_back(const_cast<char *>(f.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        s.port += c;
    close(out[0]);
    if (s.port.empty()) {
        std::fprintf(stderr, "cannot start %s\n", path.c_str());
        std::exit(1);
    }
    return s;
}

void StopSim(const SimProcess &s)
{
    kill(s.pid, SIGTERM);
    waitpid(s.pid, nullptr, 0);
}

std::string SimBeside(const char *argv0)
{
    const std::string self = argv0;
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
           "/uartmem-sim";
}
