#include "sim_process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
        // Output not waited for goes nowhere, rather than into a pipe that
        // nobody reads.
        dup2(waitForLine ? out[1] : open("/dev/null", O_WRONLY), STDOUT_FILENO);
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

int WaitProgram(const SimProcess &p)
{
    int status = 0;
    waitpid(p.pid, &status, 0);
    running.erase(std::remove(running.begin(), running.end(), p.pid), running.end());
    return status;
}

std::string Beside(const char *argv0, const std::string &program)
{
    const std::string self = argv0;
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + program;
}

std::string SimBeside(const char *argv0)
{
    return Beside(argv0, "uartmem-sim");
}

double CpuSeconds(const SimProcess &p)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(p.pid));
    std::FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The name, field 2, is in parentheses and may hold spaces: count from
    // its end. utime and stime are fields 14 and 15, in clock ticks.
    const char *end = read ? std::strrchr(line, ')') : nullptr;
    unsigned long user = 0, system = 0;
    if (end == nullptr ||
        std::sscanf(end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system) != 2)
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
