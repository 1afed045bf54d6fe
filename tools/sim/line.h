// The line between the host and the target, apart from any terminal: each
// direction on its own clock at the line's rate (full duplex), a USB
// adapter's packets and latency timer on the way to the host, and the
// target's receive buffer. Pure: bytes and times in, bytes and times out.
#ifndef UARTMEM_SIM_LINE_H
#define UARTMEM_SIM_LINE_H

#include "target.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

// How replies go out on the line.
struct Pacing {
    std::vector<std::size_t> split; // piece sizes, e.g. {5, 7}; empty: one piece
    int gapMs = 0;                  // pause between pieces
    int delayMs = 0;                // pause before each reply
    unsigned baud = 0;              // the line's rate, 8N1 (0: no pacing)
    int latencyMs = 0;              // a USB adapter's latency timer (0: none)
    std::size_t rxBuffer = 0;       // bytes the target holds while it sends (0: unbounded)
    int resyncMs = 0;               // drop a part record after this much silence (0: never)
};

using Nanos = std::int64_t;

class Line {
public:
    Line(Target &target, const Pacing &pacing);

    // Bytes the host sent, read off its end at `now`; they reach the target
    // at the line's rate after those before them.
    void FromHost(const std::uint8_t *data, std::size_t length, Nanos now);
    // Moves everything due by `now`: bytes into the target, its replies onto
    // the line, through the adapter. Gives the bytes now due at the host.
    std::vector<std::uint8_t> Advance(Nanos now);
    // When something is next due; -1 when nothing is.
    Nanos NextEvent() const;
    // When bytes are next due at the host, or may be: the last byte of the
    // next run of RUN on the wire, or of what is on the wire if that is less
    // (so the end of a reply is never held back), or the adapter's next
    // packet; with nothing on its way, when the target may next answer.
    // Advance at that time gives everything due by then; between such
    // times nothing reaches the host, so a server need wake no more often
    // (the events inside, byte by byte, keep their times all the same).
    // -1 when nothing can come before the host sends more.
    Nanos NextDelivery() const;

    // Bytes the host is given at once while a stream lasts: what a 16550's
    // receive FIFO holds when it interrupts at its usual trigger level.
    static constexpr std::size_t RUN = 14;

    // Bytes the target's full receive buffer lost.
    std::uint64_t Lost() const { return lost_; }

private:
    void Answer(Nanos now);
    Nanos NextAnswer() const;
    void Flush(Nanos tick, std::vector<std::uint8_t> &due);

    Target &target_;
    Pacing pacing_;
    Nanos byte_;                  // a character's time on the line
    struct Timed {
        Nanos at;
        std::uint8_t byte;
    };
    std::deque<Timed> toTarget_;  // on the wire to the target
    Nanos rxClock_ = 0;           // when the last byte to the target arrives
    Nanos lastArrival_ = 0;       // when the last byte reached the target
    std::deque<Timed> rx_;        // in the target's receive buffer, with when each came
    std::deque<Timed> toHost_;    // replies on the wire to the host
    Nanos txClock_ = 0;           // when the last reply byte is on the wire
    std::vector<std::uint8_t> adapter_; // held by the adapter for its next packet
    Nanos lastPacket_ = 0;
    std::size_t heldWhileBusy_ = 0; // bytes come while the target sent
    std::uint64_t lost_ = 0;
};

} // namespace sim

#endif
