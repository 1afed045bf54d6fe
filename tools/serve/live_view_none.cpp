// A build without the live view: serve refuses --http as a usage error
// before it is ever started (main.cpp).
#include "live_view.h"

extern const bool LIVE_VIEW_BUILT = false;

bool LiveStart(const ServeOptions &)
{
    return false;
}

Socket LiveWake()
{
    return NO_SOCKET;
}

void LiveAttend(Turns &) {}

void LiveStop(Turns &) {}
