#include "line.h"

#include <algorithm>

namespace sim {

namespace {

constexpr Nanos MS = 1000000;

} // namespace

Delivery::Delivery(const Pacing &pacing, Nanos byte)
    : period_(pacing.latencyMs * MS), byte_(byte), packet_(std::max<std::size_t>(pacing.packet, 1)),
      transferPackets_(std::max<std::size_t>(pacing.transferPackets, 1))
{
}

bool Delivery::Arrive(Nanos at, Nanos next)
{
    if (period_ == 0)
        return held_.size() >= RUN || next < 0 || next > at + byte_;
    // The timer runs from the last packet, a tick every period.
    if (held_.size() == 1 && at - lastPacket_ >= period_)
        lastPacket_ = at - (at - lastPacket_) % period_;
    if (++inPacket_ < packet_)
        return false;
    inPacket_ = 0;
    lastPacket_ = at;
    return ++fullPackets_ >= transferPackets_;
}

Nanos Delivery::Tick() const
{
    return period_ == 0 || held_.empty() ? -1 : lastPacket_ + period_;
}

void Delivery::Ticked(Nanos at)
{
    lastPacket_ = at;
}

void Delivery::Take(std::vector<std::uint8_t> &due)
{
    due.insert(due.end(), held_.begin(), held_.end());
    held_.clear();
    inPacket_ = 0;
    fullPackets_ = 0;
}

Nanos Delivery::Next(const std::vector<Nanos> &arrivals) const
{
    std::size_t held = held_.size(), inPacket = inPacket_, fullPackets = fullPackets_;
    Nanos lastPacket = lastPacket_;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Nanos at = arrivals[i];
        if (period_ == 0) {
            const Nanos next = i + 1 < arrivals.size() ? arrivals[i + 1] : -1;
            if (++held >= RUN || next < 0 || next > at + byte_)
                return at;
            continue;
        }
        if (held > 0 && lastPacket + period_ < at)
            return lastPacket + period_; // the timer sends what is held first
        if (held == 0 && at - lastPacket >= period_)
            lastPacket = at - (at - lastPacket) % period_;
        ++held;
        if (++inPacket < packet_)
            continue;
        inPacket = 0;
        lastPacket = at;
        if (++fullPackets >= transferPackets_)
            return at;
    }
    return period_ != 0 && held > 0 ? lastPacket + period_ : -1;
}

Line::Line(Target &target, const Pacing &pacing)
    : target_(target), pacing_(pacing),
      byte_(pacing.baud == 0 ? 0 : static_cast<Nanos>(10'000'000'000ll / pacing.baud)),
      delivery_(pacing, byte_)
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

// A byte reaches the target. While it sends, the target leaves what comes
// in its UART's buffer (losing what doesn't fit); once idle it takes it all.
// A target that resynchronises drops a part record the line left it with
// after a silence.
void Line::ToTarget(Nanos at)
{
    if (pacing_.resyncMs != 0 && at - lastArrival_ > pacing_.resyncMs * MS)
        rx_.erase(rx_.end() - static_cast<std::ptrdiff_t>(rx_.size() % UARTMEM_RECORD_SIZE),
                  rx_.end());
    lastArrival_ = at;
    const bool busy = txClock_ > at;
    if (!busy)
        heldWhileBusy_ = 0;
    if (busy && pacing_.rxBuffer != 0 && heldWhileBusy_ >= pacing_.rxBuffer) {
        ++lost_;
    } else {
        heldWhileBusy_ += busy;
        rx_.push_back(toTarget_.front());
    }
    toTarget_.pop_front();
}

// A reply byte reaches the delivery stage.
void Line::ToHost(std::vector<std::uint8_t> &due)
{
    const Timed t = toHost_.front();
    toHost_.pop_front();
    delivery_.Hold(t.byte);
    if (delivery_.Arrive(t.at, toHost_.empty() ? -1 : toHost_.front().at))
        delivery_.Take(due);
}

std::vector<std::uint8_t> Line::Advance(Nanos now)
{
    std::vector<std::uint8_t> due;
    // Events in the order they happen; at the same moment a byte reaching
    // the target, then one reaching the delivery stage, then the timer.
    for (;;) {
        const Nanos toTarget = toTarget_.empty() ? -1 : toTarget_.front().at;
        const Nanos toHost = toHost_.empty() ? -1 : toHost_.front().at;
        const Nanos tick = delivery_.Tick();
        Nanos first = -1;
        for (Nanos t : {toTarget, toHost, tick})
            if (t >= 0 && t <= now && (first < 0 || t < first))
                first = t;
        if (first < 0)
            break;
        Answer(first);
        if (first == toTarget) {
            ToTarget(first);
        } else if (first == toHost) {
            ToHost(due);
        } else {
            delivery_.Ticked(first);
            delivery_.Take(due);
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
    if (delivery_.Tick() >= 0)
        consider(delivery_.Tick());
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

// Whether the target's answers to the requests it holds can be worked out
// ahead: each read answered by one reply at the line's rate, nothing lost.
bool Line::Foreseeable() const
{
    return target_.Plain() && pacing_.split.empty() && pacing_.gapMs == 0 &&
           pacing_.rxBuffer == 0 && pacing_.resyncMs == 0;
}

// The target's answers to the whole records it holds or has on its way,
// as Answer will give them: each reply byte's time into *at (when given),
// until it holds `enough`. Gives when the last of those replies is out.
Nanos Line::AnswerAhead(std::vector<Nanos> *at, std::size_t enough) const
{
    const std::size_t inBuffer = rx_.size(), all = rx_.size() + toTarget_.size();
    const auto byteAt = [&](std::size_t k) -> const Timed & {
        return k < inBuffer ? rx_[k] : toTarget_[k - inBuffer];
    };
    Nanos tx = txClock_;
    for (std::size_t start = 0; start + UARTMEM_RECORD_SIZE <= all; start += UARTMEM_RECORD_SIZE) {
        if (at != nullptr && at->size() >= enough)
            break;
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < 4; ++i)
            code |= static_cast<std::uint32_t>(byteAt(start + i).byte) << (8 * i);
        const Nanos taken = std::max(tx, byteAt(start + UARTMEM_RECORD_SIZE - 1).at);
        if (code != UARTMEM_CMD_READ)
            continue;
        const Nanos ready = taken + pacing_.delayMs * MS;
        for (std::size_t i = 0; i < UARTMEM_RECORD_SIZE; ++i) {
            tx = std::max(tx, ready) + byte_;
            if (at != nullptr)
                at->push_back(tx);
        }
    }
    return tx;
}

// When each byte still to reach the delivery stage does: those on the wire,
// and with `ahead`, the replies to the records the target holds or has on
// its way.
std::vector<Nanos> Line::Arrivals(bool ahead) const
{
    std::vector<Nanos> at;
    for (const Timed &t : toHost_)
        at.push_back(t.at);
    if (ahead)
        AnswerAhead(&at, at.size() + Delivery::RUN + pacing_.packet * pacing_.transferPackets + 2);
    return at;
}

Nanos Line::BusyUntil() const
{
    if (!Foreseeable() || (rx_.size() + toTarget_.size()) % UARTMEM_RECORD_SIZE != 0)
        return -1;
    return AnswerAhead(nullptr, 0);
}

// A byte the host sent at t and read at r > t reaches the target at
// max(rxClock_, r) plus its place, not max(rxClock_, t): the same while the
// wire is busy past r. Past that, a new read's record is taken when the
// target is done with what it holds (busy) if its last byte is in by then.
Nanos Line::DeafUntil() const
{
    const Nanos busy = BusyUntil();
    return busy < 0 ? rxClock_ : std::max(rxClock_, busy - RecordTime());
}

Nanos Line::NextDelivery() const
{
    const bool ahead = Foreseeable();
    Nanos next = delivery_.Next(Arrivals(ahead));
    if (!ahead) {
        // The target's next answer may bring bytes sooner: wake for it.
        const Nanos answer = NextAnswer();
        if (answer >= 0 && (next < 0 || answer < next))
            next = answer;
    }
    return next;
}

} // namespace sim
