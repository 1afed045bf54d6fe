#include "output.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#define dup _dup
#define dup2 _dup2
#define fdopen _fdopen
#define fileno _fileno
#define isatty _isatty
#else
#include <sys/ioctl.h>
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

bool ResultsOnATerminal()
{
    if (!isatty(fileno(results)))
        return false;
#ifdef _WIN32
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fileno(results)));
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode))
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#endif
    return true;
}

unsigned ResultsRows()
{
#ifdef _WIN32
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fileno(results)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info) || info.srWindow.Bottom < info.srWindow.Top)
        return 0;
    return static_cast<unsigned>(info.srWindow.Bottom - info.srWindow.Top + 1);
#else
    winsize size{};
    if (ioctl(fileno(results), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_row;
#endif
}
