// The GDB remote protocol's framing and the memory-only stub's answers, as
// pure functions over strings: the server feeds them bytes and memory.
#ifndef UARTMEM_SERVE_GDB_PACKET_H
#define UARTMEM_SERVE_GDB_PACKET_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gdb {

// $data#cs with data's special bytes escaped.
std::string Frame(const std::string &data);

// The packet size the stub announces; a packet whose end hasn't come
// within twice that (every byte escaped) is past it.
constexpr std::size_t PACKET_SIZE = 0x1000;
constexpr std::size_t MAX_FRAME = 2 * PACKET_SIZE + 4;

// What came from gdb, taken from the front of a buffer.
struct Incoming {
    enum Kind { NONE, ACK, NACK, INTERRUPT, PACKET, BAD_PACKET, TOO_LONG } kind = NONE;
    std::string data; // a packet's, unescaped
};
// Takes one thing from the front of buffer (NONE when it holds no whole
// one; TOO_LONG, taking nothing, when a packet runs past MAX_FRAME).
Incoming Take(std::string &buffer);

// The target's memory as the stub sees it: false when the line failed.
// pending (when set): whether a read that gave false has only not been
// answered yet, so that nothing is concluded from it (the server answers
// a packet again once the words it asked for have come).
struct Memory {
    std::function<bool(std::uint32_t address, std::uint32_t count,
                       std::vector<std::uint32_t> &words)>
        read;
    std::function<bool(std::uint32_t address, const std::vector<std::uint32_t> &words)> write;
    std::function<bool()> pending = nullptr;
};

struct Stub {
    bool noAck = false;
    bool readOnly = false;
    bool detached = false; // gdb said D or k: close the connection
    // Where SP and PC are read from: the vector table VTOR names, else 0.
    bool tableKnown = false;
    std::uint32_t table = 0;
    std::string said; // a line for the server's stderr, once: where they came from
};

// The reply to one packet (without framing).
std::string Answer(Stub &stub, const std::string &packet, const Memory &memory);

} // namespace gdb

#endif
