// What has come and not been taken. The bytes read ahead are kept at the
// front of the buffer between reads, so that a read always has the whole
// room after them.
#include "serial/received.h"

#include "protocol/record.h"

#include <cstring>

namespace {

unsigned char bytes[RECEIVED_ROOM];
std::int32_t held = 0;
std::int32_t queued = 0;   // in the port's queue, as last seen less reads since
DWORD keptErrors = 0;      // cleared by a read's look, not yet reported
std::int32_t spacing = 0;  // reads between a read's looks, while they find nothing
std::int32_t skip = 0;     // reads still to pass before the next look
std::int32_t arrived = 0;  // what the last arrival brought, if it counts
std::int32_t agreeing = 0; // arrivals in a row that brought as much
std::int32_t packet = 0;   // what PACKET_AGREEING arrivals in a row brought

} // namespace

std::int32_t ReceivedCount()
{
    return held;
}

std::int32_t ReceivedTake(unsigned char *out, std::int32_t length)
{
    const std::int32_t n = length < held ? length : held;
    std::memcpy(out, bytes, static_cast<std::size_t>(n));
    std::memmove(bytes, bytes + n, static_cast<std::size_t>(held - n));
    held -= n;
    return n;
}

unsigned char *ReceivedRoom(std::int32_t *room)
{
    *room = RECEIVED_ROOM - held;
    return bytes + held;
}

void ReceivedAdded(std::int32_t length)
{
    held += length;
    queued = length < queued ? queued - length : 0;
}

void ReceivedDiscard()
{
    held = 0;
    queued = 0;
}

std::int32_t ReceivedQueued()
{
    return queued;
}

void ReceivedClosed()
{
    ReceivedDiscard();
    keptErrors = 0;
    spacing = 0;
    skip = 0;
    ReceivedPacketForget();
}

BOOL ReceivedLook(DWORD *errors, COMSTAT *status)
{
    DWORD seen = 0;
    // The queue only when asked for: on POSIX it costs system calls of its
    // own, where the errors alone may cost none.
    const BOOL ok = PortClearError(&seen, status);
    *errors = seen | keptErrors;
    keptErrors = 0;
    if (!ok)
        queued = 0;
    else if (status != nullptr) // a queue too large to count: the room bounds every read
        queued =
            status->cbInQue > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(status->cbInQue);
    return ok;
}

void ReceivedKeepErrors()
{
    DWORD errors = 0;
    ReceivedLook(&errors, nullptr);
    keptErrors = errors; // with those kept before
}

std::int32_t ReceivedLookAhead()
{
    DWORD errors = 0;
    COMSTAT status = {};
    ReceivedLook(&errors, &status);
    keptErrors = errors; // with those kept before
    return queued;
}

bool ReceivedLookDue()
{
    if (skip == 0)
        return true;
    --skip;
    return false;
}

void ReceivedLookFound(bool wholeReply)
{
    if (wholeReply)
        spacing = 0;
    else
        spacing = spacing == 0                       ? 1
                  : spacing * 2 > READ_AHEAD_SPACING ? READ_AHEAD_SPACING
                                                     : spacing * 2;
    skip = spacing;
}

std::int32_t ReceivedPacket()
{
    return packet;
}

void ReceivedArrived(std::int32_t came, bool moreDue)
{
    if (!moreDue || came < PACKET_LEAST_BYTES ||
        (came % FTDI_PACKET_DATA != 0 && came % USB_PACKET_UNIT != 0)) {
        ReceivedPacketForget();
        return;
    }
    agreeing = came == arrived ? agreeing + 1 : 1;
    arrived = came;
    if (agreeing >= PACKET_AGREEING)
        packet = came;
}

void ReceivedPacketChecked(std::int32_t behind)
{
    if (packet > 0 && behind % packet != 0)
        ReceivedPacketForget();
}

void ReceivedPacketForget()
{
    arrived = 0;
    agreeing = 0;
    packet = 0;
}
