#include "output.h"

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fdopen _fdopen
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
std::FILE *results = stdout;
}

void SeparateResults()
{
    std::fflush(stdout);
    const int original = dup(fileno(stdout));
    std::FILE *kept = original < 0 ? nullptr : fdopen(original, "w");
    if (kept == nullptr)
        return; // no descriptor to spare: results and lines stay together
    if (dup2(fileno(stderr), fileno(stdout)) < 0) {
        std::fclose(kept);
        return;
    }
    results = kept;
}

std::FILE *Results()
{
    return results;
}
