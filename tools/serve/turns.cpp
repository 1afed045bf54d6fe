#include "turns.h"

#include <cstdio>

Turns::Turns(std::int32_t window) : window_(window)
{
    // Refused reads are skipped past so that one client's refusal costs the
    // others nothing; writes take room so that a burst can't queue up
    // ahead of everyone else's reads.
    WindowStart(WindowRules{window, true, true});
}

std::uint32_t Turns::Join(Requester &requester)
{
    const std::uint32_t id = nextId_++;
    requesters_[id] = &requester;
    return id;
}

void Turns::Leave(std::uint32_t id)
{
    requesters_.erase(id);
}

bool Turns::AnyReady() const
{
    for (const auto &r : requesters_)
        if (r.second->Ready())
            return true;
    return false;
}

void Turns::HandOn(const WindowReply *replies, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        const auto found = requesters_.find(replies[i].tag);
        if (found != requesters_.end())
            found->second->Answered(replies[i]);
    }
}

// A slice for each requester ready, in turn after the last one served,
// while the window has room; then one send. False when the port can't be
// settled.
bool Turns::Fill()
{
    if (WindowRoom() == 0 || !AnyReady())
        return true;
    if (!WindowBusy() && UartSettle() < 0)
        return false;
    std::vector<MemoryCommand> slice;
    auto next = requesters_.upper_bound(lastServed_);
    for (std::size_t seen = 0; seen < requesters_.size() && WindowRoom() > 0; ++seen, ++next) {
        if (next == requesters_.end())
            next = requesters_.begin();
        Requester &r = *next->second;
        if (!r.Ready())
            continue;
        const std::int32_t room = WindowRoom();
        slice.clear();
        r.Give(static_cast<std::size_t>(room < window_ ? room : window_), slice);
        for (const MemoryCommand &record : slice)
            WindowAdd(next->first, record);
        lastServed_ = next->first;
    }
    const bool failed = WindowSend() < 0;
    if (failed && !sendFailed_)
        std::fprintf(stderr, "uartmem serve: the port does not take requests\n");
    sendFailed_ = failed;
    return true;
}

bool Turns::Pass()
{
    WindowReply replies[64];
    std::int32_t n = 0;
    do {
        n = WindowTake(replies, 64, WINDOW_ARRIVED, true);
        if (n < 0)
            return false;
        HandOn(replies, n);
    } while (n == 64);
    if (!Fill())
        return false;
    // A reply with no read sent behind it is handed on as it is, as a
    // single read's is.
    do {
        n = WindowTake(replies, 64, WINDOW_NO_PORT, false);
        HandOn(replies, n);
    } while (n == 64);
    return true;
}

std::int32_t Turns::WaitMs() const
{
    return WindowNextChangeMs();
}

bool Turns::RepliesDue() const
{
    return WindowBusy();
}
