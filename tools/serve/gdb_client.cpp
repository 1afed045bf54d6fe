#include "gdb_client.h"

#include <set>

GdbPeer::GdbPeer(Socket connection, std::string peerName, bool readOnly)
    : Peer(connection, std::move(peerName))
{
    stub_.readOnly = readOnly;
}

bool GdbPeer::Ready() const
{
    return !closing && !toSend_.empty();
}

void GdbPeer::Give(std::size_t most, std::vector<MemoryCommand> &out)
{
    for (std::size_t given = 0; given < most && !toSend_.empty(); ++given) {
        out.push_back(toSend_.front());
        outstanding_ += toSend_.front().code == UARTMEM_CMD_READ;
        toSend_.pop_front();
    }
}

void GdbPeer::Answered(const WindowReply &reply)
{
    --outstanding_;
    const bool ok = reply.how == UART_REPLY_OK;
    words_[reply.address] = Word{ok, reply.whole.data};
    if (!ok) {
        // The packet fails with this word: the reads not yet sent needn't go.
        for (const MemoryCommand &r : toSend_)
            words_[r.address] = Word{false, 0};
        toSend_.clear();
    }
}

void GdbPeer::Arrived()
{
    TakePackets();
}

void GdbPeer::Passed()
{
    if (state_ == State::READING && toSend_.empty() && outstanding_ == 0)
        Answer();
    else if (state_ == State::WRITING && toSend_.empty())
        Reply(answer_); // the writes have gone to the port
    TakePackets();
}

bool GdbPeer::Finished() const
{
    if (!out.empty() || state_ != State::IDLE)
        return false;
    // Past its close, what is left holds no packet (TakePackets took them all).
    return stub_.detached || (ended && in.find('$') == std::string::npos);
}

void GdbPeer::Answer()
{
    std::set<std::uint32_t> missing;
    std::vector<MemoryCommand> writes;
    const gdb::Memory memory{
        [&](std::uint32_t address, std::uint32_t count, std::vector<std::uint32_t> &got) {
            got.assign(count, 0);
            bool ok = true;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t a = address + 4 * i;
                const auto found = words_.find(a);
                if (found == words_.end())
                    missing.insert(a);
                else if (found->second.ok)
                    got[i] = found->second.value;
                else
                    ok = false;
            }
            return ok && missing.empty();
        },
        [&](std::uint32_t address, const std::vector<std::uint32_t> &values) {
            for (std::size_t i = 0; i < values.size(); ++i)
                writes.push_back(MemoryCommand{
                    UARTMEM_CMD_WRITE, address + 4 * static_cast<std::uint32_t>(i), values[i]});
            return true;
        },
        [&] { return !missing.empty(); }};
    const std::string answer = gdb::Answer(stub_, packet_, memory);
    if (!stub_.said.empty()) {
        Say(("gdb: " + stub_.said).c_str());
        stub_.said.clear();
    }
    if (!missing.empty()) {
        for (std::uint32_t a : missing)
            toSend_.push_back(MemoryCommand{UARTMEM_CMD_READ, a, 0});
        state_ = State::READING;
        return;
    }
    if (!writes.empty()) {
        toSend_.assign(writes.begin(), writes.end());
        answer_ = answer;
        state_ = State::WRITING;
        return;
    }
    Reply(answer);
}

void GdbPeer::Reply(const std::string &answer)
{
    if (!(stub_.detached && packet_ == "k"))
        out += gdb::Frame(answer);
    state_ = State::IDLE;
    words_.clear();
}

void GdbPeer::TakePackets()
{
    while (state_ == State::IDLE && !closing && !stub_.detached) {
        gdb::Incoming got = gdb::Take(in);
        switch (got.kind) {
        case gdb::Incoming::NONE:
            return;
        case gdb::Incoming::TOO_LONG:
            Say("gdb: a packet past the server's limit; dropped");
            closing = true;
            return;
        case gdb::Incoming::BAD_PACKET:
            if (!stub_.noAck)
                out += '-';
            continue;
        case gdb::Incoming::PACKET:
            break;
        default:
            continue; // acks; an interrupt means nothing to a running target
        }
        if (!stub_.noAck)
            out += '+';
        packet_ = got.data;
        Answer();
    }
}
