#include "line.h"

#include <algorithm>

namespace sim {

namespace {

constexpr Nanos MS = 1000000;
// A USB adapter of the FTDI kind sends what it holds once 62 bytes are in
// (a 64-byte packet less two status bytes).
constexpr std::size_t PACKET = 62;

} // namespace

Line::Line(Target &target, const Pacing &pacing)
    : target_(target), pacing_(pacing),
      byte_(pacing.baud == 0 ? 0 : static_cast<Nanos>(10'000'000'000ll / pacing.baud))
{
}

void Line::FromHost(const std::uint8_t *data, std::size_t length, Nanos now)
{
    for (std::size_t i = 0; i < length; ++i) {
        rxClock_ = std::max(rxClock_, now) + byte_;
        toTarget_.push_back({rxClock_, data[i]});
    }
}

// A simple target answers one request at a time: it takes the next record
// from its receive buffer once the record is in and its last reply is out.
void Line::Answer(Nanos now)
{
    while (rx_.size() >= UARTMEM_RECORD_SIZE) {
        const Nanos at = std::max(txClock_, rx_[UARTMEM_RECORD_SIZE - 1].at);
        if (at > now)
            return;
        std::uint8_t record[UARTMEM_RECORD_SIZE];
        for (std::size_t i = 0; i < UARTMEM_RECORD_SIZE; ++i)
            record[i] = rx_[i].byte;
        rx_.erase(rx_.begin(), rx_.begin() + UARTMEM_RECORD_SIZE);
        heldWhileBusy_ = 0; // idle now: the UART's buffer is emptied
        for (const Reply &reply : target_.Feed(record, UARTMEM_RECORD_SIZE)) {
            Nanos ready = at + (pacing_.delayMs + static_cast<Nanos>(reply.lateMs)) * MS;
            std::size_t done = 0;
            for (std::size_t piece = 0; done < reply.bytes.size(); ++piece) {
                if (piece > 0)
                    ready = std::max(ready, txClock_) + pacing_.gapMs * MS;
                const bool last = piece + 1 >= pacing_.split.size();
                const std::size_t size =
                    last ? reply.bytes.size() - done
                         : std::min(pacing_.split[piece], reply.bytes.size() - done);
                for (std::size_t i = 0; i < size; ++i) {
                    txClock_ = std::max(txClock_, ready) + byte_;
                    toHost_.push_back({txClock_, reply.bytes[done + i]});
                }
                done += size;
            }
        }
    }
}

// The adapter's timer ticked: it sends what it holds.
void Line::Flush(Nanos tick, std::vector<std::uint8_t> &due)
{
    due.insert(due.end(), adapter_.begin(), adapter_.end());
    adapter_.clear();
    lastPacket_ = tick;
}

std::vector<std::uint8_t> Line::Advance(Nanos now)
{
    std::vector<std::uint8_t> due;
    const Nanos period = pacing_.latencyMs * MS;
    // Events in the order they happen: a byte reaching the target (its
    // buffer loses what doesn't fit), the target answering, a reply byte
    // reaching the adapter, the adapter's timer.
    for (;;) {
        const Nanos toTarget = toTarget_.empty() ? -1 : toTarget_.front().at;
        const Nanos toHost = toHost_.empty() ? -1 : toHost_.front().at;
        const Nanos tick = adapter_.empty() ? -1 : lastPacket_ + period;
        Nanos first = -1;
        for (Nanos t : {toTarget, toHost, tick})
            if (t >= 0 && t <= now && (first < 0 || t < first))
                first = t;
        if (first < 0)
            break;
        Answer(first);
        if (first == tick) {
            Flush(tick, due);
        } else if (first == toTarget) {
            // While it sends, the target leaves what comes in its UART's
            // buffer; once idle it takes it all.
            // A target that resynchronises drops a part record the line left
            // it with after a silence.
            if (pacing_.resyncMs != 0 && toTarget - lastArrival_ > pacing_.resyncMs * MS)
                rx_.erase(rx_.end() - static_cast<std::ptrdiff_t>(rx_.size() % UARTMEM_RECORD_SIZE),
                          rx_.end());
            lastArrival_ = toTarget;
            const bool busy = txClock_ > toTarget;
            if (!busy)
                heldWhileBusy_ = 0;
            if (busy && pacing_.rxBuffer != 0 && heldWhileBusy_ >= pacing_.rxBuffer) {
                ++lost_;
            } else {
                heldWhileBusy_ += busy;
                rx_.push_back(toTarget_.front());
            }
            toTarget_.pop_front();
        } else if (period == 0) {
            due.push_back(toHost_.front().byte);
            toHost_.pop_front();
        } else {
            // The timer runs from the last packet, a tick every period.
            if (adapter_.empty() && toHost - lastPacket_ >= period)
                lastPacket_ = toHost - (toHost - lastPacket_) % period;
            adapter_.push_back(toHost_.front().byte);
            toHost_.pop_front();
            if (adapter_.size() >= PACKET)
                Flush(toHost, due);
        }
        Answer(first);
    }
    Answer(now);
    return due;
}

Nanos Line::NextEvent() const
{
    Nanos next = -1;
    const auto consider = [&next](Nanos t) { next = next < 0 ? t : std::min(next, t); };
    if (!toTarget_.empty())
        consider(toTarget_.front().at);
    if (rx_.size() >= UARTMEM_RECORD_SIZE)
        consider(std::max(txClock_, rx_[UARTMEM_RECORD_SIZE - 1].at));
    if (!toHost_.empty())
        consider(toHost_.front().at);
    if (!adapter_.empty())
        consider(lastPacket_ + pacing_.latencyMs * MS);
    return next;
}

// The earliest the target can next take a record: once its last reply is
// out and a whole record is in. A record still on the wire may yet lose
// bytes to a full buffer or to a resync, which only makes it later.
Nanos Line::NextAnswer() const
{
    if (rx_.size() >= UARTMEM_RECORD_SIZE)
        return std::max(txClock_, rx_[UARTMEM_RECORD_SIZE - 1].at);
    const std::size_t missing = UARTMEM_RECORD_SIZE - rx_.size();
    if (toTarget_.size() < missing)
        return -1;
    return std::max(txClock_, toTarget_[missing - 1].at);
}

Nanos Line::NextDelivery() const
{
    const std::size_t onWire = toHost_.size();
    if (pacing_.latencyMs == 0) {
        // A reply the target gives meanwhile goes out after what is on the
        // wire, so the run's end comes first either way.
        return onWire == 0 ? NextAnswer() : toHost_[std::min(RUN, onWire) - 1].at;
    }
    if (adapter_.empty())
        // The first byte in starts the adapter's count to its next tick.
        return onWire == 0 ? NextAnswer() : toHost_.front().at;
    const Nanos tick = lastPacket_ + pacing_.latencyMs * MS;
    const std::size_t room = PACKET - adapter_.size();
    if (onWire >= room)
        return std::min(tick, toHost_[room - 1].at);
    // Replies the target gives before the tick may fill the packet first.
    const Nanos answer = NextAnswer();
    return answer < 0 ? tick : std::min(tick, answer);
}

} // namespace sim
