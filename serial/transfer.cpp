// Transfers within their bounds: a single write may move fewer bytes than
// asked, so the call is repeated until every byte has moved or the record's
// bound has passed; a read takes whatever has come, and replies are taken
// from what the reads brought.
#include "serial/received.h"
#include "serial/timing.h"

#include <cstring>

namespace {

// Why a transfer failed.
constexpr std::int32_t LATE = -1;        // not all moved within the bound
constexpr std::int32_t CALL_FAILED = -2; // the system call itself failed

// A call's bound, set on the port only when it differs from the one set by
// more than a tick of the system's clock, so that the usual record costs no
// extra call. A port that refuses keeps its old bound; the loop still ends
// at the deadline.
void BoundCall(DWORD ms)
{
    constexpr DWORD TICK_MS = 16;
    if (!UartIsOpen())
        return; // no port: the call itself fails
    const DWORD set = TimingBoundMs();
    if (ms + TICK_MS >= set && ms <= set + TICK_MS)
        return;
    const COMMTIMEOUTS timeouts = PortBounds(ms);
    if (PortSetTimeouts(&timeouts))
        TimingBoundSet(ms);
}

// What is left of the time until deadlineNs, as a call's bound; 0 once it
// has passed.
DWORD LeftMs(std::uint64_t deadlineNs)
{
    const std::uint64_t now = UartNowNs();
    return now >= deadlineNs ? 0
                             : static_cast<DWORD>((deadlineNs - now + NS_PER_MS - 1) / NS_PER_MS);
}

// A call failed: a line error (a framing error, a break from a resetting
// board) must not hold back the next transfer, nor go unreported by the
// call's check.
std::int32_t Failed()
{
    ReceivedKeepErrors();
    return CALL_FAILED;
}

// Writes length bytes, all of them before deadlineNs, and counts them in
// *moved.
std::int32_t Write(const unsigned char *pos, std::int32_t length, std::uint64_t deadlineNs,
                   std::int32_t *moved)
{
    std::int32_t remaining = length;
    do {
        const DWORD leftMs = LeftMs(deadlineNs);
        if (remaining > 0 && leftMs == 0)
            return LATE;
        if (remaining > 0)
            BoundCall(leftMs);
        DWORD BytesMoved = 0;
        const DWORD count = static_cast<DWORD>(remaining);
        if (!PortWrite(pos, count, &BytesMoved) || BytesMoved > count)
            return Failed();
        // A call that moved nothing for its whole bound: the line is stalled.
        if (BytesMoved == 0 && remaining > 0)
            return LATE;
        remaining -= static_cast<std::int32_t>(BytesMoved);
        *moved += static_cast<std::int32_t>(BytesMoved);
        pos += BytesMoved;
    } while (remaining > 0);
    return 0;
}

// Bytes due from the port: the replies to every request in flight, less
// what has come of them.
std::int32_t Due()
{
    return TimingInFlight() * UARTMEM_RECORD_SIZE - ReceivedCount();
}

// What a read asks for, with `lacking` bytes still to come of those wanted
// and `room` for more. A read that comes back with whatever has come asks
// for the room. One that waits for its whole count asks for what the port's
// queue is known to hold, so that replies that came together are taken in
// one call, or for what the reply lacks when that is more; and when it has
// to wait behind an adapter that hands bytes on in packets, for a packet
// (no more than are due), which comes all at once.
DWORD ReadCount(std::int32_t lacking, std::int32_t room, bool *packet)
{
    *packet = false;
    if (PortReadsWhatHasCome())
        return static_cast<DWORD>(room);
    const std::int32_t queued = ReceivedQueued();
    const std::int32_t there = queued < room ? queued : room;
    if (there >= lacking)
        return static_cast<DWORD>(there);
    std::int32_t ask = ReceivedPacket();
    const std::int32_t due = Due();
    ask = ask < due ? ask : due;
    ask = ask < room ? ask : room;
    *packet = ask > lacking;
    return static_cast<DWORD>(*packet ? ask : lacking);
}

// One read of count bytes into the room; the bytes it brought, or a
// failure (Failed, LATE when nothing came within its bound).
std::int32_t ReadOnce(DWORD count)
{
    std::int32_t room = 0;
    unsigned char *at = ReceivedRoom(&room);
    DWORD BytesMoved = 0;
    if (!PortRead(at, count, &BytesMoved) || BytesMoved > count)
        return Failed();
    // A call that brought nothing for its whole bound: the target has
    // gone quiet or the line is stalled.
    if (BytesMoved == 0)
        return LATE;
    ReceivedAdded(static_cast<std::int32_t>(BytesMoved));
    return static_cast<std::int32_t>(BytesMoved);
}

// One read of `queued` bytes the port's queue is known to hold, as many as
// there is room for: it comes back with them at once, whatever its bound.
// 0 with nothing to read.
std::int32_t ReadQueued(std::int32_t queued)
{
    std::int32_t room = 0;
    ReceivedRoom(&room);
    const std::int32_t n = queued < room ? queued : room;
    return n > 0 ? ReadOnce(static_cast<DWORD>(n)) : 0;
}

// After a read that waited for the bytes its reply lacked (it brought
// `brought`), on a port whose reads wait for their count: replies of
// requests in flight behind it that came with it (an adapter hands on a
// packet of them at once) are taken now, in one read of what the queue
// holds, so that the window takes them without a call each and refills once
// for all. The look at the queue costs a call of its own; the serial layer
// spaces them out while they find no whole reply. After a read that asked
// for a packet the look is always made: it checks that the bytes still come
// in packets. A failure here is the next reply's, if it comes to that.
void ReadAhead(std::int32_t brought, bool packetRead)
{
    if (Due() <= 0 || (!packetRead && !ReceivedLookDue()))
        return;
    const std::int32_t queued = ReceivedLookAhead();
    const std::int32_t partial = ReceivedCount() % UARTMEM_RECORD_SIZE;
    const bool whole = partial + queued >= UARTMEM_RECORD_SIZE;
    if (packetRead) {
        ReceivedPacketChecked(queued);
    } else {
        ReceivedLookFound(whole);
        ReceivedArrived(brought + queued, Due() > queued);
    }
    if (whole)
        ReadQueued(queued);
}

// Reads until `wanted` bytes are held, before deadlineNs: each call takes
// whatever has come by then (or is known to have), up to the room, so that
// the replies behind the one wanted cost no further call.
std::int32_t Receive(std::int32_t wanted, std::uint64_t deadlineNs)
{
    bool waited = false, packet = false;
    std::int32_t brought = 0;
    while (ReceivedCount() < wanted) {
        const DWORD leftMs = LeftMs(deadlineNs);
        if (leftMs == 0)
            return LATE;
        BoundCall(leftMs);
        std::int32_t room = 0;
        ReceivedRoom(&room);
        const std::int32_t lacking = wanted - ReceivedCount();
        waited = ReceivedQueued() < lacking;
        const DWORD count = ReadCount(lacking, room, &packet);
        brought = ReadOnce(count);
        if (brought < 0)
            return brought;
        // Fewer than a packet: the bound passed before the rest came.
        if (packet && brought < static_cast<std::int32_t>(count))
            ReceivedPacketForget();
    }
    if (waited && !PortReadsWhatHasCome())
        ReadAhead(brought, packet);
    return 0;
}

// Read requests begun among the first `sent` bytes of records that start
// `offset` bytes into their first record (a torn record's rest has no code).
std::int32_t RequestsBegun(const unsigned char *bytes, std::int32_t sent, std::int32_t offset)
{
    std::int32_t requests = 0;
    for (std::int32_t at = offset == 0 ? 0 : UARTMEM_RECORD_SIZE - offset; at < sent;
         at += UARTMEM_RECORD_SIZE) {
        std::uint32_t code;
        std::memcpy(&code, bytes + at, sizeof code);
        requests += code == UARTMEM_CMD_READ;
    }
    return requests;
}

// Sends bytes, the first lying `offset` bytes into its record, within the
// bound from now; records after the first start as the line takes those
// before them. Keeps what a failure left unsent of the record it tore.
std::int32_t Send(const unsigned char *bytes, std::int32_t length, std::int32_t offset,
                  std::int32_t *sent)
{
    UartFirstRecordQuiet();
    const std::uint64_t start = UartNowNs();
    const std::int32_t later = length > UARTMEM_RECORD_SIZE ? length - UARTMEM_RECORD_SIZE : 0;
    const std::uint64_t deadline = start + UART_TIMEOUT_MS * NS_PER_MS +
                                   TimingNanosPerByte() * static_cast<std::uint64_t>(later);
    const std::int32_t result = Write(bytes, length, deadline, sent);
    TimingQueued(start, *sent, RequestsBegun(bytes, *sent, offset));
    const std::int32_t intoRecord = (offset + *sent) % UARTMEM_RECORD_SIZE;
    std::int32_t rest = intoRecord == 0 || result == 0 ? 0 : UARTMEM_RECORD_SIZE - intoRecord;
    if (rest > length - *sent)
        rest = length - *sent;
    TimingKeepTorn(bytes + *sent, rest);
    return result == 0 ? 0 : -1;
}

} // namespace

std::int32_t UartSend(const void *records, std::int32_t length, std::int32_t *sent)
{
    std::int32_t none = 0;
    if (sent == nullptr)
        sent = &none;
    *sent = 0;
    if (records == NULL || length < 0)
        return -1;
    if (UartFinishRecord() < 0)
        return -1;
    return Send(static_cast<const unsigned char *>(records), length, 0, sent);
}

namespace {

// Whether a reply whole and in step answers another host's request: one
// that died with reads queued, which the target is still serving (they are
// ahead of ours on the line). Only until the open's first reply is taken,
// with no other request of ours in flight, and only for an aligned address
// (the only kind a target answers) in a reply that carries the read's own
// code, as the agent's do: a record that a stray byte has shifted has some
// of another word in its code, so bytes out of step still fail the read
// rather than frame what follows into a word of the wrong bytes.
bool StaleReply(std::int32_t moved, const MemoryCommand &reply, std::uint32_t address)
{
    return moved == 0 && reply.code == UARTMEM_CMD_READ && reply.address != address &&
           (reply.address & 3u) == 0 && TimingStaleMayCome();
}

} // namespace

UartReply UartTakeReply(std::uint32_t address, std::uint32_t *word, MemoryCommand *whole)
{
    MemoryCommand reply;
    const std::uint64_t bound = TimingReplyAwaited();
    std::uint64_t until = bound;
    std::int32_t received;
    bool passedOver = false;
    for (;;) {
        received = Receive(UARTMEM_RECORD_SIZE, until);
        if (received < 0)
            break;
        ReceivedTake(reinterpret_cast<unsigned char *>(&reply), UARTMEM_RECORD_SIZE);
        if (!StaleReply(received, reply, address))
            break;
        passedOver = true;
        // What that host left queued is ahead of our request: its reply is
        // due a bound after the last of theirs, two seconds more at most.
        const std::uint64_t later = UartNowNs() + UART_TIMEOUT_MS * NS_PER_MS;
        const std::uint64_t most = bound + UART_FIRST_QUIET_LIMIT_MS * NS_PER_MS;
        until = later < most ? later : most;
    }
    if (received < 0) {
        // What came of a reply that failed goes with it, as the reply
        // itself would have, so no later reply is read out of step.
        ReceivedDiscard();
        TimingReadFailed();
        if (received == CALL_FAILED)
            return UART_REPLY_CALL_FAILED;
        // A byte lost on the line shows as a reply late; the driver may
        // know why. Replies passed over for another address and none for
        // ours: a target that answers for the wrong address, as ever.
        if (UartCheckLine() == UART_REPLY_LINE_ERROR)
            return UART_REPLY_LINE_ERROR;
        return passedOver ? UART_REPLY_MISS : UART_REPLY_LATE;
    }
    if (whole != nullptr)
        *whole = reply;
    // A byte garbled on the line shows as a reply out of step.
    if (reply.address != address) {
        TimingReadFailed();
        return UartCheckLine() == UART_REPLY_LINE_ERROR ? UART_REPLY_LINE_ERROR : UART_REPLY_MISS;
    }
    TimingReplyTaken();
    *word = reply.data;
    return UART_REPLY_OK;
}

std::int32_t UartRepliesWaiting()
{
    return ReceivedCount() / UARTMEM_RECORD_SIZE;
}

bool UartTakeQueued()
{
    return !PortReadsWhatHasCome() || ReadQueued(ReceivedQueued()) != CALL_FAILED;
}

std::int32_t UartFinishRecord()
{
    const unsigned char *rest = nullptr;
    const std::int32_t length = TimingTorn(&rest);
    if (length == 0)
        return 0;
    // Sent from a copy: a failure keeps what is still left over the state's own.
    unsigned char torn[UARTMEM_RECORD_SIZE];
    std::memcpy(torn, rest, static_cast<std::size_t>(length));
    std::int32_t sent = 0;
    const std::int32_t result = Send(torn, length, UARTMEM_RECORD_SIZE - length, &sent);
    if (result == 0)
        TimingKeepTorn(torn, 0);
    return result;
}

bool UartRecordTorn()
{
    const unsigned char *rest = nullptr;
    return TimingTorn(&rest) > 0;
}
