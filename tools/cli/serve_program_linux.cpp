/*
 * Finds the server program in the running executable's own directory and replaces this process
 * with it through execv, so a return to the caller means the start failed.
 */
#include "serve_program.h"

#include "output.h"

#include <climits>
#include <cstdio>
#include <unistd.h>

std::string ServeProgram()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "uartmem-serve";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "uartmem-serve";
}

int RunServeProgram(const std::vector<std::string> &args)
{
    const std::string program = ServeProgram();
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : all)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    // The tool keeps its results apart from the library's lines; the
    // server's address lines are results.
    std::fflush(stdout);
    // execv discards whatever stdio still buffers, so both streams are flushed before the
    // descriptor is moved and the process replaced.
    std::fflush(Results());
    dup2(fileno(Results()), STDOUT_FILENO);
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "uartmem: cannot run %s\n", program.c_str());
    return 1;
}
