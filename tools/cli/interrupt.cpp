#include "interrupt.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void Note(int)
{
    interrupted = 1;
}

} // namespace

void CatchInterrupt()
{
    std::signal(SIGINT, Note);
    std::signal(SIGTERM, Note);
}

bool Interrupted()
{
    return interrupted != 0;
}
