// The line between the host and the target, apart from any terminal: each
// direction on its own clock at the line's rate (full duplex), the target's
// receive buffer, and the stage that hands the target's bytes to the host:
// a UART's receive FIFO, or a USB adapter's packets, latency timer and the
// transfers its host driver asks for. Pure: bytes and times in, bytes and
// times out, every time absolute.
#ifndef UARTMEM_SIM_LINE_H
#define UARTMEM_SIM_LINE_H

#include "target.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

// How replies go out on the line.
struct Pacing {
    std::vector<std::size_t> split;  // piece sizes, e.g. {5, 7}; empty: one piece
    int gapMs = 0;                   // pause between pieces
    int delayMs = 0;                 // pause before each reply
    unsigned baud = 0;               // the line's rate, 8N1 (0: no pacing)
    int latencyMs = 0;               // a USB adapter's latency timer (0: none)
    std::size_t rxBuffer = 0;        // bytes the target holds while it sends (0: unbounded)
    int resyncMs = 0;                // drop a part record after this much silence (0: never)
    std::size_t packet = 62;         // an adapter's data bytes a USB packet
    std::size_t transferPackets = 1; // full packets the host's driver takes a transfer
    double awake = 0.05;             // most of a core a server spends awake to keep times
};

using Nanos = std::int64_t;

// The stage between the line and the host. Direct, a 16550-style receive
// FIFO: a run of RUN bytes at once, or what it holds when the line goes
// quiet (the sim doesn't wait out the FIFO's four-character timeout). Behind
// an adapter: bytes fill packets of `packet`; the host's driver is given a
// transfer once `transferPackets` full packets are in, or at the adapter's
// latency timer, which sends what it holds (a short packet ends the
// transfer) every period after the last packet.
class Delivery {
public:
    Delivery(const Pacing &pacing, Nanos byte);

    // A byte reaches the stage at `at`; `next` is when the byte behind it
    // reaches it, -1 if none is on its way yet. Gives whether what the stage
    // holds goes to the host now.
    bool Arrive(Nanos at, Nanos next);
    // When the adapter's timer next sends what is held; -1 when nothing is
    // held or there is no adapter.
    Nanos Tick() const;
    // The timer ticked at `at`: what is held goes.
    void Ticked(Nanos at);
    // Hands over what is held.
    void Take(std::vector<std::uint8_t> &due);
    void Hold(std::uint8_t byte) { held_.push_back(byte); }

    // With bytes to come at `arrivals` (in order), when the next hand-over
    // is: a run's or a transfer's last byte, the line going quiet, or a
    // tick; -1 when nothing will go before more comes.
    Nanos Next(const std::vector<Nanos> &arrivals) const;

    static constexpr std::size_t RUN = 14;

private:
    Nanos period_;
    Nanos byte_;
    std::size_t packet_, transferPackets_;
    std::vector<std::uint8_t> held_;
    std::size_t inPacket_ = 0;    // bytes of the packet being filled
    std::size_t fullPackets_ = 0; // full packets of the transfer being filled
    Nanos lastPacket_ = 0;
};

class Line {
public:
    Line(Target &target, const Pacing &pacing);

    // Bytes the host sent, read off its end at `now`; they reach the target
    // at the line's rate after those before them.
    void FromHost(const std::uint8_t *data, std::size_t length, Nanos now);
    // Moves everything due by `now`: bytes into the target, its replies onto
    // the line, through the delivery stage. Gives the bytes now due at the
    // host.
    std::vector<std::uint8_t> Advance(Nanos now);
    // When something is next due; -1 when nothing is.
    Nanos NextEvent() const;
    // When bytes are next due at the host: the delivery stage's next
    // hand-over, over the replies on the wire and those the target will give
    // to the requests it holds (worked out ahead where its answers are
    // plain; else no later than its next answer). Advance at that time gives
    // everything due by then; between such times nothing reaches the host,
    // so a server need wake no more often (the events inside keep their
    // times all the same). -1 when nothing can come before the host sends
    // more.
    Nanos NextDelivery() const;

    // When the target will have sent its replies to every whole record it
    // holds or has on its way, and so could take one more: worked out ahead
    // where its answers are plain and no part record is held; else -1.
    Nanos BusyUntil() const;
    // Until when bytes the host sends may be read off the terminal late, at
    // any moment up to that time, and still reach the target when they
    // would have: while the wire to the target is still busy with earlier
    // bytes, or while the target is busy for at least a record's time
    // beyond it. Exact for reads; a write behind them may be taken that
    // much later (never sooner).
    Nanos DeafUntil() const;
    // A record's time on the line, 12 characters.
    Nanos RecordTime() const { return static_cast<Nanos>(UARTMEM_RECORD_SIZE) * byte_; }

    static constexpr std::size_t RUN = Delivery::RUN;

    // Bytes the target's full receive buffer lost.
    std::uint64_t Lost() const { return lost_; }

private:
    struct Timed {
        Nanos at;
        std::uint8_t byte;
    };
    void Answer(Nanos now);
    Nanos NextAnswer() const;
    void ToTarget(Nanos at);
    void ToHost(std::vector<std::uint8_t> &due);
    bool Foreseeable() const;
    std::vector<Nanos> Arrivals(bool ahead) const;
    Nanos AnswerAhead(std::vector<Nanos> *at, std::size_t enough) const;

    Target &target_;
    Pacing pacing_;
    Nanos byte_;                 // a character's time on the line
    std::deque<Timed> toTarget_; // on the wire to the target
    Nanos rxClock_ = 0;          // when the last byte to the target arrives
    Nanos lastArrival_ = 0;      // when the last byte reached the target
    std::deque<Timed> rx_;       // in the target's receive buffer, with when each came
    std::deque<Timed> toHost_;   // replies on the wire to the host
    Nanos txClock_ = 0;          // when the last reply byte is on the wire
    Delivery delivery_;
    std::size_t heldWhileBusy_ = 0; // bytes come while the target sent
    std::uint64_t lost_ = 0;
};

} // namespace sim

#endif
