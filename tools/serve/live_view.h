// serve --http, where the build has the live view (not the Windows one:
// its HTTP server is cpp-httplib from Debian, which isn't built for it).
#ifndef UARTMEM_SERVE_LIVE_VIEW_H
#define UARTMEM_SERVE_LIVE_VIEW_H

#include "sockets.h"

class Turns;
struct ServeOptions;

// Whether this build serves --http at all.
extern const bool LIVE_VIEW_BUILT;

// Reads the files it names things by and listens on options.http: false,
// said on stderr, when it can't.
bool LiveStart(const ServeOptions &options);
// Readable when the view has work for the server's thread.
Socket LiveWake();
// On the server's thread: its clients joined, or left, as the view asks.
void LiveAttend(Turns &turns);
// Its streams and calls ended, its clients left, its threads joined.
void LiveStop(Turns &turns);

#endif
