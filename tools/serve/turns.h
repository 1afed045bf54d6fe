// The board's line shared out: every client of the server (a network
// client's records, a gdb connection, or one in the server's own process
// such as a live view's sampler) is a Requester, and takes turns on the
// line through Turns, over the serial layer's window engine.
#ifndef UARTMEM_SERVE_TURNS_H
#define UARTMEM_SERVE_TURNS_H

#include "serial/window.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// A client of the board. In each turn it is asked for at most a slice of
// requests (reads and writes, in its own order); each read it hands over
// comes back to it once, vouched for or failed, in the order it asked.
// Writes have no answer. A requester must stay alive until it Leaves.
class Requester {
public:
    virtual ~Requester() = default;
    // Whether it has requests to send now.
    virtual bool Ready() const = 0;
    // Appends up to `most` (at least 1) of its requests to out.
    virtual void Give(std::size_t most, std::vector<MemoryCommand> &out) = 0;
    // One of its reads: how it came (UART_REPLY_OK: the reply is in whole).
    virtual void Answered(const WindowReply &reply) = 0;
};

// Turns on the line: requesters ready are given slices of at most the
// window in turn, so that no one's burst (a gdb packet of 500 words, 8000
// writes) keeps the others off the line; all the slices a pass has room
// for go out in one call to the port, and the replies that have arrived
// are handed on in the same pass.
class Turns {
public:
    explicit Turns(std::int32_t window);
    std::uint32_t Join(Requester &requester);
    // Its reads still in flight are taken from the line and given to no one.
    void Leave(std::uint32_t id);
    // One pass on the line. False once the port has gone.
    bool Pass();
    // Milliseconds the server may wait for something else before the next
    // pass (-1: as long as it likes), and whether replies are due on the port.
    std::int32_t WaitMs() const;
    bool RepliesDue() const;

private:
    void HandOn(const WindowReply *replies, std::int32_t count);
    bool Fill();
    bool AnyReady() const;

    std::int32_t window_;
    std::map<std::uint32_t, Requester *> requesters_;
    std::uint32_t nextId_ = 1;
    std::uint32_t lastServed_ = 0; // the id whose turn was last
    bool sendFailed_ = false;
};

#endif
