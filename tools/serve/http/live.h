// `uartmem serve --http`: a page and an HTTP/JSON API beside the server's
// other listeners. The HTTP server runs on threads of its own; what it asks
// of the board goes through in-process clients that take turns on the line
// with everyone else, joined and left on the server's thread (Attend).
#ifndef UARTMEM_SERVE_HTTP_LIVE_H
#define UARTMEM_SERVE_HTTP_LIVE_H

#include "catalog.h"

#include <cstdint>
#include <memory>
#include <string>

class Turns;

namespace live {

struct LiveOptions {
    std::string listen; // HOST:PORT
    Catalog catalog;
    std::string svdFile, elfFile; // as given, for the page to show
    std::int32_t baud = 115200;
    std::int32_t window = 1;
};

class LiveView {
public:
    LiveView();
    ~LiveView();
    // Listens and prints "http URL" (with its token) on stdout; false, said
    // on stderr, when it can't listen there.
    bool Start(const LiveOptions &options);
    // Readable when the view has work for the server's thread.
    int WakeFd() const;
    // On the server's thread: clients joined and left as the view asks.
    void Attend(Turns &turns);
    // Every stream and call ended, the clients left, the threads joined.
    void Stop(Turns &turns);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace live

#endif
