#include "serve_program.h"

#include "output.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace {

// One argument as the C runtime's parser will split it back out: quoted
// when it holds a space, a tab or a quote (or is empty), with the
// backslashes before a quote, and at the end, doubled.
std::string Quoted(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, '\\');
    return out + "\"";
}

// An inheritable copy of a handle, for the program to have as its own.
HANDLE Inherited(HANDLE h)
{
    HANDLE copy = NULL;
    if (h == NULL || h == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return NULL;
    return copy;
}

// A job that ends the program when the tool ends, however it ends.
HANDLE EndingWithUs()
{
    HANDLE job = CreateJobObjectA(NULL, NULL);
    if (job == NULL)
        return NULL;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

HANDLE server = NULL; // the program started, once it runs

// Every event reaches every program of the console: the server stops on
// each, closing the port, and says how. The tool waits for it: for Ctrl-C
// and Ctrl-Break as long as it takes, and past the others (the window
// closing, logoff, shutdown), after which the system ends the tool and so
// the server, as long as the system allows.
BOOL WINAPI LeaveToTheServer(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    if (server != NULL)
        WaitForSingleObject(server, 4500);
    return FALSE;
}

} // namespace

std::string ServeProgram()
{
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
    if (n == 0 || n == sizeof self)
        return "uartmem-serve.exe";
    const std::string path(self, n);
    return path.substr(0, path.find_last_of("\\/") + 1) + "uartmem-serve.exe";
}

int RunServeProgram(const std::vector<std::string> &args)
{
    const std::string program = ServeProgram();
    std::string line = Quoted(program);
    for (const std::string &arg : args)
        line += " " + Quoted(arg);
    std::fflush(stdout);
    std::fflush(Results());
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = Inherited(GetStdHandle(STD_INPUT_HANDLE));
    start.hStdOutput = Inherited(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(Results()))));
    start.hStdError = Inherited(GetStdHandle(STD_ERROR_HANDLE));
    HANDLE job = EndingWithUs();
    SetConsoleCtrlHandler(LeaveToTheServer, TRUE);
    PROCESS_INFORMATION running = {};
    const BOOL started = CreateProcessA(program.c_str(), &line[0], NULL, NULL, TRUE,
                                        CREATE_SUSPENDED, NULL, NULL, &start, &running);
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
        if (h != NULL)
            CloseHandle(h);
    if (!started) {
        std::fprintf(stderr, "uartmem: cannot run %s (error %lu)\n", program.c_str(),
                     GetLastError());
        return 1;
    }
    if (job != NULL)
        AssignProcessToJobObject(job, running.hProcess);
    server = running.hProcess;
    ResumeThread(running.hThread);
    CloseHandle(running.hThread);
    WaitForSingleObject(running.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(running.hProcess, &code);
    return static_cast<int>(code); // its handle and the job's go with the tool
}
