/*
 * Keeps the latest stop signal in a flag that the server's loop polls through StopAsked; StopCode
 * turns it into the exit code, and means something only once a stop was asked.
 */
#include "stop.h"

#include "command_line.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stopping = 0;

void OnSignal(int signal)
{
    // Just a store to a sig_atomic_t, which a handler may do at any point of the program.
    stopping = signal;
}

} // namespace

void CatchStops()
{
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopAsked()
{
    return stopping != 0;
}

int StopCode()
{
    return stopping == SIGINT ? tools::INTERRUPTED : tools::DONE;
}
