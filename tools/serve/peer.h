// A network client of the server: its socket's bytes each way, and what it
// asks of the board (a Requester, taking turns on the line).
#ifndef UARTMEM_SERVE_PEER_H
#define UARTMEM_SERVE_PEER_H

#include "sockets.h"
#include "turns.h"

#include <cstdint>
#include <string>

class Peer : public Requester {
public:
    Peer(Socket connection, std::string name) : socket(connection), name(std::move(name)) {}
    // Bytes have come (or its side closed, ended): take what it asks.
    virtual void Arrived() = 0;
    // A pass on the line has ended: answers to go out may be ready.
    virtual void Passed() {}
    // Everything it asked has been answered and handed to its socket.
    virtual bool Finished() const = 0;
    // A line on the server's stderr about this client.
    void Say(const char *what) const;

    Socket socket;
    std::string name;
    std::uint32_t id = 0; // its place in the turns
    std::string in, out;  // bytes from it not yet taken; to it, not yet sent
    bool ended = false;   // it closed its side: what it sent before is still answered
    bool closing = false; // to be closed and forgotten
};

#endif
