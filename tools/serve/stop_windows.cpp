#include "stop.h"

#include "command_line.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

volatile LONG stopping = 0; // the exit code plus one, once asked

BOOL WINAPI OnControl(DWORD event)
{
    const LONG code = event == CTRL_C_EVENT ? tools::INTERRUPTED : tools::DONE;
    InterlockedCompareExchange(&stopping, code + 1, 0);
    // Past these the system ends the process once we return: the loop is
    // given the time the system allows to close the port first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4000);
    return TRUE;
}

} // namespace

void CatchStops()
{
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool StopAsked()
{
    return stopping != 0;
}

int StopCode()
{
    return static_cast<int>(stopping) - 1;
}
