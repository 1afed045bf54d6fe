/*
 * Turns a record client's byte stream into requests for the line, and the replies back into bytes.
 * Give cuts whole records from in, puts them through Build and counts the reads it hands over;
 * Answered takes one off that count and appends a good reply to out. Finished rests on the count,
 * so a read given out has to come back through Answered once, failed or not.
 */
#include "records.h"

#include <cstdio>
#include <cstring>

void Peer::Say(const char *what) const
{
    std::fprintf(stderr, "uartmem serve: %s: %s\n", name.c_str(), what);
}

bool ReadOnlyMaySend(std::uint32_t address)
{
    if (address % 4 != 0)
        return false;
    // Alignment alone is not enough: 0x2000A500 divides by 4, but at i = 1 the shift by 8 leaves
    // 0xA5 in the low byte and it is refused.
    for (int i = 0; i < 4; ++i)
        if ((address >> (8 * i) & 0xFF) == 0xA5)
            return false;
    return true;
}

RecordPeer::RecordPeer(Socket connection, std::string peerName, bool readOnly)
    : Peer(connection, std::move(peerName)), readOnly_(readOnly)
{
}

bool RecordPeer::Ready() const
{
    return !closing && in.size() >= UARTMEM_RECORD_SIZE;
}

bool RecordPeer::Build(const MemoryCommand &asked, MemoryCommand &record)
{
    if (asked.code == UARTMEM_CMD_READ) {
        if (readOnly_ && !ReadOnlyMaySend(asked.address)) {
            if (!saidReads_)
                Say("read-only: reads only of aligned addresses with no 0xA5 byte; others get no "
                    "reply");
            saidReads_ = true;
            return false;
        }
        // The value field goes out as zero, whatever the client put there.
        record = MemoryCommand{UARTMEM_CMD_READ, asked.address, 0};
        return true;
    }
    if (asked.code == UARTMEM_CMD_WRITE) {
        if (readOnly_) {
            if (!saidWrites_)
                Say("read-only: its writes are dropped");
            saidWrites_ = true;
            return false;
        }
        record = asked;
        return true;
    }
    if (!saidOther_)
        Say("sent a record that is neither a read nor a write: dropped");
    saidOther_ = true;
    return false;
}

void RecordPeer::Give(std::size_t most, std::vector<MemoryCommand> &out)
{
    // used moves on before Build decides, so a dropped record is consumed without counting against
    // most. With most = 1, a read-only client's write followed by an allowed read are both taken,
    // and the read goes out.
    std::size_t used = 0, given = 0;
    while (given < most && in.size() - used >= UARTMEM_RECORD_SIZE) {
        MemoryCommand asked;
        // Copied out because a record may start at any offset in the string, which need not suit
        // MemoryCommand's alignment.
        std::memcpy(&asked, in.data() + used, sizeof asked);
        used += UARTMEM_RECORD_SIZE;
        MemoryCommand record;
        if (!Build(asked, record))
            continue;
        out.push_back(record);
        // Adds 1 for a read and 0 for a write. Answered subtracts without looking at the kind, so
        // it must be called for reads only: below zero the unsigned count would wrap and Finished
        // would not come true.
        outstanding_ += record.code == UARTMEM_CMD_READ;
        ++given;
    }
    // One erase for the whole batch; a partial record at the end stays for the bytes still to
    // come.
    in.erase(0, used);
}

void RecordPeer::Answered(const WindowReply &reply)
{
    --outstanding_;
    // A read that failed gets nothing, as on the line itself: the client's
    // own bound and checks tell it so.
    if (reply.how == UART_REPLY_OK)
        out.append(reinterpret_cast<const char *>(&reply.whole), sizeof reply.whole);
}

bool RecordPeer::Finished() const
{
    // A record cut short by the close is dropped.
    return ended && in.size() < UARTMEM_RECORD_SIZE && outstanding_ == 0 && out.empty();
}
