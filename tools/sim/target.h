// A simulated target's side of the memory protocol, apart from any terminal:
// bytes in, replies out, a sparse memory, faults on demand. A host-side model
// (it allocates); the board's own side is target/agent.c.
#ifndef UARTMEM_SIM_TARGET_H
#define UARTMEM_SIM_TARGET_H

#include "protocol/record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;
using RecordBytes = std::array<std::uint8_t, UARTMEM_RECORD_SIZE>;
using Record = MemoryCommand;

Record Decode(const std::uint8_t *bytes);
RecordBytes Encode(const Record &r);

// Ways to misbehave, so every failure path of a host can be shown. Each
// "every N" counts read requests: 1 is every read, 0 never.
struct Faults {
    std::uint32_t replyCode = 0;    // code word of every reply
    unsigned silentEvery = 0;       // don't answer
    unsigned wrongAddressEvery = 0; // answer for another address
    unsigned dropEvery = 0;         // lose one byte of the reply
    unsigned lateEvery = 0;         // answer lateMs late
    unsigned lateMs = 1200;
    unsigned strayEvery = 0;  // a reset banner, STRAY, just before the reply
    unsigned doubleEvery = 0; // a reply for another address, then the right one
    bool readOnly = false;    // writes are taken and ignored, as by ROM
    // Reads of these get no reply, as an agent refuses an address outside
    // its ranges.
    std::vector<std::uint32_t> refused = {};
};

// What a resetting board prints.
constexpr char STRAY[] = "\r\nboot\r\n";

// A reply, to go out lateMs later than the line would send it.
struct Reply {
    Bytes bytes;
    unsigned lateMs = 0;
};

class Target {
public:
    // keep: hold every record received, for Received() (a log, a test).
    explicit Target(std::uint32_t fill = 0, Faults faults = {}, bool keep = true)
        : fill_(fill), faults_(faults), keep_(keep)
    {
    }

    // Takes bytes from the line; gives the replies now due, in order. Records
    // are counted 12 bytes at a time, as the host counts them.
    std::vector<Reply> Feed(const std::uint8_t *data, std::size_t length);

    std::uint32_t Load(std::uint32_t address) const;
    void Store(std::uint32_t address, std::uint32_t value);
    // Words of a little-endian image from address on; a short tail is padded
    // with the fill value's bytes.
    void LoadImage(std::uint32_t address, const Bytes &image);

    // A word that counts up by one after each read of it, as a timer or a
    // status register changes by itself.
    void Count(std::uint32_t address) { counters_.push_back(address); }

    // Every record received, in order, when kept.
    const std::vector<Record> &Received() const { return received_; }

    // Whether every read gets one whole reply at once: no fault that drops,
    // delays, doubles or withholds one, so its timing can be worked out
    // ahead.
    bool Plain() const
    {
        return faults_.silentEvery == 0 && faults_.dropEvery == 0 && faults_.lateEvery == 0 &&
               faults_.strayEvery == 0 && faults_.doubleEvery == 0 && faults_.refused.empty();
    }

private:
    Reply Handle(const Record &r);

    std::uint32_t fill_;
    Faults faults_;
    bool keep_;
    std::unordered_map<std::uint32_t, std::uint32_t> memory_;
    std::uint8_t pending_[UARTMEM_RECORD_SIZE] = {};
    std::size_t pendingLength_ = 0;
    unsigned reads_ = 0;
    std::vector<Record> received_;
    std::vector<std::uint32_t> counters_;
};

} // namespace sim

#endif
