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

// What came from gdb, taken from the front of a buffer.
struct Incoming {
    enum Kind { NONE, ACK, NACK, INTERRUPT, PACKET, BAD_PACKET } kind = NONE;
    std::string data; // a packet's, unescaped
};
// Takes one thing from the front of buffer (NONE when it holds no whole one).
Incoming Take(std::string &buffer);

// The target's memory as the stub sees it: false when the line failed.
struct Memory {
    std::function<bool(std::uint32_t address, std::uint32_t count, std::vector<std::uint32_t> &words)> read;
    std::function<bool(std::uint32_t address, const std::vector<std::uint32_t> &words)> write;
};

struct Stub {
    bool noAck = false;
    bool readOnly = false;
    bool detached = false; // gdb said D or k: close the connection
};

// The reply to one packet (without framing).
std::string Answer(Stub &stub, const std::string &packet, const Memory &memory);

} // namespace gdb

#endif
