// A network port: a TCP connection carrying the line's bytes, raw or in
// Telnet with the com-port option. Its state is fixed in size: the library
// allocates nothing (the system's name lookup may).
#include "ports/network/network.h"

#include "ports/network/name.h"
#include "ports/network/socket.h"
#include "ports/network/telnet.h"

#include <cstdint>
#include <cstring>

namespace {

struct Network {
    bool open;
    bool telnet;
    bool dropped; // the connection went: every call fails from now on
    COMMTIMEOUTS timeouts;
    telnet::Decoder decoder;
    telnet::Peer peer;
    unsigned char raw[4096]; // received, not yet decoded
    std::int32_t rawStart, rawEnd;
    bool escapeOwed; // the second byte of an escaped 0xFF is still to send
    bool heard;      // data came while it was discarded (during the open)
};

Network net;

BOOL Failed(DWORD error)
{
    SetLastError(error);
    return 0;
}

BOOL Dropped(std::int32_t error)
{
    net.dropped = true;
    return Failed(static_cast<DWORD>(error));
}

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(GetTickCount64());
}

std::uint32_t MsUntil(std::uint64_t deadline)
{
    const std::uint64_t now = NowMs();
    return static_cast<std::uint32_t>(deadline > now ? deadline - now : 0);
}

// Sends bytes of our own (negotiation, refusals) whole by deadline: they
// are tiny and the connection has room for them unless the server has
// stopped reading, when the call that owes them fails at its own bound.
bool SendControl(const unsigned char *bytes, std::int32_t length, std::uint64_t deadline)
{
    std::int32_t sent = 0;
    return length == 0 ||
           (SocketSend(bytes, length, MsUntil(deadline), &sent) == 0 && sent == length);
}

// Decodes what has been received into out (room bytes; nullptr discards
// the data), answering the server by deadline where Telnet asks for it.
// Gives the data bytes written, or -1 when an answer can't be sent.
std::int32_t DecodeReceived(unsigned char *out, std::int32_t room, std::uint64_t deadline)
{
    std::int32_t written = 0;
    unsigned char scratch[256];
    while (net.rawStart < net.rawEnd && (out == nullptr || written < room)) {
        const std::int32_t available = net.rawEnd - net.rawStart;
        if (!net.telnet) {
            std::int32_t n = available;
            if (out != nullptr) {
                n = room - written < n ? room - written : n;
                std::memcpy(out + written, net.raw + net.rawStart, static_cast<std::size_t>(n));
                written += n;
            }
            net.heard = net.heard || (out == nullptr && n > 0);
            net.rawStart += n;
            continue;
        }
        // Replies are at most 3 bytes for each byte taken.
        std::int32_t chunk = available < 64 ? available : 64;
        unsigned char reply[3 * 64];
        std::int32_t consumed = 0, replyLength = 0;
        unsigned char *to = out != nullptr ? out + written : scratch;
        const std::int32_t space =
            out != nullptr ? room - written : static_cast<std::int32_t>(sizeof scratch);
        const std::int32_t n = telnet::Decode(net.decoder, net.peer, net.raw + net.rawStart, chunk,
                                              to, space, &consumed, reply, &replyLength);
        if (out != nullptr)
            written += n;
        net.heard = net.heard || (out == nullptr && n > 0);
        net.rawStart += consumed;
        if (!SendControl(reply, replyLength, deadline))
            return -1;
    }
    if (net.rawStart == net.rawEnd)
        net.rawStart = net.rawEnd = 0;
    return written;
}

// Room at the raw buffer's end, the bytes not yet taken moved to its start
// when it has none.
std::int32_t RawRoom()
{
    if (net.rawStart > 0 && net.rawStart == net.rawEnd)
        net.rawStart = net.rawEnd = 0;
    if (net.rawEnd == static_cast<std::int32_t>(sizeof net.raw)) {
        std::memmove(net.raw, net.raw + net.rawStart,
                     static_cast<std::size_t>(net.rawEnd - net.rawStart));
        net.rawEnd -= net.rawStart;
        net.rawStart = 0;
    }
    return static_cast<std::int32_t>(sizeof net.raw) - net.rawEnd;
}

// Receives what comes within ms into the raw buffer, at most `most` bytes;
// 0, or the error.
std::int32_t Receive(std::uint32_t ms, std::int32_t most = INT32_MAX)
{
    std::int32_t room = RawRoom();
    if (room == 0)
        return 0; // full of data not yet taken
    if (room > most)
        room = most;
    std::int32_t got = 0;
    const std::int32_t error = SocketReceive(net.raw + net.rawEnd, room, ms, &got);
    net.rawEnd += got;
    return error;
}

// The data bytes among raw bytes that follow those already decoded, worked
// out on copies of the decoder and what the server said: nothing is taken,
// answered or noted.
std::int32_t DataAmong(const unsigned char *bytes, std::int32_t length)
{
    if (!net.telnet)
        return length;
    telnet::Decoder decoder = net.decoder;
    telnet::Peer peer = net.peer;
    std::int32_t data = 0;
    for (std::int32_t at = 0; at < length;) {
        constexpr std::int32_t CHUNK = 64;
        unsigned char out[CHUNK], reply[3 * CHUNK];
        const std::int32_t chunk = length - at < CHUNK ? length - at : CHUNK;
        std::int32_t consumed = 0, replyLength = 0;
        data += telnet::Decode(decoder, peer, bytes + at, chunk, out, CHUNK, &consumed, reply,
                               &replyLength);
        if (consumed == 0)
            break;
        at += consumed;
    }
    return data;
}

// The data bytes received and not yet read: those in the raw buffer and
// those the connection holds, looked at without taking them, so that the
// connection stays readable while they wait. Telnet commands aren't data:
// when nothing else has come they are taken and acted on (a line error they
// report is seen now), so that they don't keep the connection readable
// either. -1 once the connection has gone with nothing left to read.
std::int32_t DataWaiting()
{
    const std::int32_t room = RawRoom();
    const std::int32_t held = net.rawEnd - net.rawStart;
    const std::int32_t peeked = room > 0 ? SocketPeek(net.raw + net.rawEnd, room) : 0;
    if (peeked < 0 && held == 0)
        return -1;
    const std::int32_t looked = held + (peeked > 0 ? peeked : 0);
    const std::int32_t data = DataAmong(net.raw + net.rawStart, looked);
    if (data > 0 || looked == 0)
        return data;
    // Only commands: exactly the bytes looked at, decoded as they were above.
    if (peeked > 0 && Receive(0, peeked) != 0)
        return -1;
    return DecodeReceived(nullptr, 0, NowMs() + NETWORK_ANSWER_MS) < 0 ? -1 : 0;
}

void PutCommand(unsigned char *buffer, std::int32_t *length, unsigned char command,
                const unsigned char *value, std::int32_t valueLength)
{
    *length += telnet::ComPortCommand(command, value, valueLength, buffer + *length);
}

// Waits until `done()` (a test on the server's answers so far) holds or
// the bound has passed; false when the connection went.
template <typename Done> bool AwaitAnswers(std::uint64_t deadline, Done done, std::int32_t *error)
{
    while (!done()) {
        const std::uint64_t now = NowMs();
        if (now >= deadline)
            return true;
        *error = Receive(static_cast<std::uint32_t>(deadline - now));
        if (*error != 0)
            return false;
        if (DecodeReceived(nullptr, 0, deadline) < 0) {
            *error = NET_ERROR_DROPPED;
            return false;
        }
    }
    return true;
}

// Binary both ways, then the com-port settings: baudRate, 8 data bits, no
// parity, one stop bit, no flow control, and line errors reported. 0, or
// the error for the Open line.
DWORD Negotiate(std::int32_t baudRate, bool rateMustTake)
{
    using namespace telnet;
    unsigned char out[128];
    std::int32_t n = 0;
    n += Negotiation(WILL, OPT_BINARY, out + n);
    n += Negotiation(DO, OPT_BINARY, out + n);
    n += Negotiation(WILL, OPT_COM_PORT, out + n);
    if (!SendControl(out, n, NowMs() + NETWORK_ANSWER_MS))
        return NET_ERROR_DROPPED;
    std::int32_t error = 0;
    const Peer &peer = net.peer;
    // The server's word on each option; one that says nothing is taken as
    // willing, as most raw servers never answer.
    if (!AwaitAnswers(
            NowMs() + NETWORK_ANSWER_MS,
            [&] { return peer.serverBinary && peer.clientBinary && peer.comPort; }, &error))
        return static_cast<DWORD>(error);
    if (peer.serverBinary < 0 || peer.clientBinary < 0)
        return ERROR_INVALID_PARAMETER; // bytes would not cross unchanged
    if (peer.comPort < 0)
        return rateMustTake ? ERROR_INVALID_PARAMETER : 0;

    const std::uint32_t rate = static_cast<std::uint32_t>(baudRate);
    const unsigned char rateBytes[4] = {
        static_cast<unsigned char>(rate >> 24), static_cast<unsigned char>(rate >> 16),
        static_cast<unsigned char>(rate >> 8), static_cast<unsigned char>(rate)};
    const unsigned char eight = 8, none = COM_PARITY_NONE, one = COM_STOPSIZE_1,
                        noFlow = COM_NO_FLOW, errors = LINE_ERRORS;
    n = 0;
    PutCommand(out, &n, SET_BAUDRATE, rateBytes, 4);
    PutCommand(out, &n, SET_DATASIZE, &eight, 1);
    PutCommand(out, &n, SET_PARITY, &none, 1);
    PutCommand(out, &n, SET_STOPSIZE, &one, 1);
    PutCommand(out, &n, SET_CONTROL, &noFlow, 1);
    PutCommand(out, &n, SET_LINESTATE_MASK, &errors, 1);
    if (!SendControl(out, n, NowMs() + NETWORK_ANSWER_MS))
        return NET_ERROR_DROPPED;
    const std::uint32_t all = 1u << SET_BAUDRATE | 1u << SET_DATASIZE | 1u << SET_PARITY |
                              1u << SET_STOPSIZE | 1u << SET_CONTROL;
    if (!AwaitAnswers(
            NowMs() + NETWORK_ANSWER_MS, [&] { return (peer.answered & all) == all; }, &error))
        return static_cast<DWORD>(error);
    const bool rateAnswered = (peer.answered & 1u << SET_BAUDRATE) != 0;
    if (rateMustTake && rateAnswered && peer.baudRate != rate)
        return ERROR_INVALID_PARAMETER;
    return 0;
}

// Watches a new connection until deadline: a server that turns a client
// away often accepts, says why and closes (ser2net: "Port already in use").
// What comes meanwhile from a server that stays is discarded, as an open
// drains a local line. 0, or the error that ended the connection.
std::int32_t Settle(std::uint64_t deadline)
{
    std::int32_t error = 0;
    AwaitAnswers(
        deadline, [] { return false; }, &error);
    return error;
}

// One connection and its settings: 0, or the error for the Open line, a
// close with something said first being NETWORK_SERVER_BUSY.
DWORD OpenOnce(const NetName &name, const PortSettings &settings, DWORD connectMs)
{
    NetworkClose();
    const std::uint64_t start = NowMs();
    const std::int32_t error = SocketConnect(name.host, name.port, connectMs);
    if (error != 0)
        return static_cast<DWORD>(error);
    const std::uint64_t connected = NowMs();
    net.open = true;
    net.telnet = name.kind == NET_TELNET;
    net.timeouts = PortBounds(settings.boundMs);
    // A refusal follows the accept by about a round trip, which the connect
    // itself took.
    const std::uint64_t settleMs = (connected - start) + NETWORK_SETTLE_MS;
    DWORD refused = net.telnet ? Negotiate(settings.baudRate, settings.rateMustTake) : 0;
    if (refused == 0)
        refused = static_cast<DWORD>(Settle(NowMs() + settleMs));
    if (refused == NET_ERROR_DROPPED && net.heard)
        refused = NETWORK_SERVER_BUSY;
    if (refused != 0)
        NetworkClose();
    net.heard = false;
    return refused;
}

} // namespace

bool NetworkIsName(const char *portName)
{
    return NetKindOf(portName) != NET_NONE;
}

DWORD NetworkOpen(const char *portName, const PortSettings &settings)
{
    NetworkClose();
    NetName name;
    if (!ParseNetName(portName, &name))
        return ERROR_INVALID_NAME;
    // A server that closes at once may be letting its device go (ser2net
    // frees it within about 0.1 s of another accepter's client leaving):
    // tried again until NETWORK_RETRY_MS after the first such close.
    std::uint64_t retryEnd = 0;
    DWORD closed = 0; // how the last try ended, when the server closed it
    for (;;) {
        const DWORD connectMs = retryEnd == 0 ? NETWORK_CONNECT_MS : MsUntil(retryEnd);
        const DWORD error = OpenOnce(name, settings, connectMs);
        if (error == NET_ERROR_TIMED_OUT && closed != 0)
            return closed; // the retries' time ran out
        if (error != NET_ERROR_DROPPED && error != NETWORK_SERVER_BUSY)
            return error;
        closed = error;
        const std::uint64_t now = NowMs();
        if (retryEnd == 0)
            retryEnd = now + NETWORK_RETRY_MS;
        if (now + NETWORK_RETRY_GAP_MS >= retryEnd)
            return closed;
        Sleep(NETWORK_RETRY_GAP_MS);
    }
}

BOOL NetworkRead(void *buffer, DWORD count, DWORD *moved)
{
    *moved = 0;
    if (!net.open || net.dropped)
        return Failed(NET_ERROR_DROPPED);
    auto *out = static_cast<unsigned char *>(buffer);
    const std::int32_t want = static_cast<std::int32_t>(count);
    const std::uint64_t deadline = NowMs() + net.timeouts.ReadTotalTimeoutConstant;
    std::int32_t done = 0;
    for (;;) {
        const std::int32_t n = DecodeReceived(out + done, want - done, deadline);
        if (n < 0)
            return Dropped(NET_ERROR_DROPPED);
        done += n;
        *moved = static_cast<DWORD>(done);
        // Bounds that ask for whatever has come end the read at its first bytes.
        if (done == want || (done > 0 && net.timeouts.ReadIntervalTimeout == MAXDWORD &&
                             net.timeouts.ReadTotalTimeoutMultiplier == MAXDWORD))
            return 1;
        const std::uint64_t now = NowMs();
        if (now >= deadline)
            return 1;
        const std::int32_t error = Receive(static_cast<std::uint32_t>(deadline - now));
        if (error != 0)
            return Dropped(error);
    }
}

BOOL NetworkWrite(const void *buffer, DWORD count, DWORD *moved)
{
    *moved = 0;
    if (!net.open || net.dropped)
        return Failed(NET_ERROR_DROPPED);
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    const std::uint64_t deadline = NowMs() + net.timeouts.WriteTotalTimeoutConstant;
    const auto left = [&] {
        const std::uint64_t now = NowMs();
        return static_cast<std::uint32_t>(now < deadline ? deadline - now : 0);
    };
    const std::int32_t length = static_cast<std::int32_t>(count);
    std::int32_t sent = 0, done = 0;
    if (net.escapeOwed) {
        // The last write's first untaken byte was a 0xFF whose first half
        // went: the serial layer starts this one with it again.
        const unsigned char iac = telnet::IAC;
        const std::int32_t error = SocketSend(&iac, 1, left(), &sent);
        if (error != 0)
            return Dropped(error);
        if (sent == 0)
            return 1; // nothing of this call has gone
        net.escapeOwed = false;
        if (length > 0 && bytes[0] == telnet::IAC)
            done = 1;
    }
    while (done < length) {
        unsigned char escaped[1024];
        std::int32_t taken = 0, n = 0;
        const unsigned char *chunk = bytes + done;
        if (net.telnet) {
            n = telnet::Escape(chunk, length - done, escaped,
                               static_cast<std::int32_t>(sizeof escaped), &taken);
            chunk = escaped;
        } else {
            taken = n = length - done;
        }
        const std::int32_t error = SocketSend(chunk, n, left(), &sent);
        if (error != 0) {
            *moved = static_cast<DWORD>(done);
            return Dropped(error);
        }
        if (sent == n) {
            done += taken;
            continue;
        }
        // The bound passed part way: count the data bytes that went whole.
        // A 0xFF of which only the first half went is not counted, so that
        // the record stays torn until its second half has gone too.
        if (!net.telnet) {
            done += sent;
        } else {
            std::int32_t wire = 0;
            while (wire < sent)
                wire += bytes[done++] == telnet::IAC ? 2 : 1;
            net.escapeOwed = wire > sent;
            if (net.escapeOwed)
                --done;
        }
        break;
    }
    *moved = static_cast<DWORD>(done);
    return 1;
}

BOOL NetworkSetTimeouts(const COMMTIMEOUTS *timeouts)
{
    if (timeouts == nullptr)
        return Failed(ERROR_INVALID_PARAMETER);
    net.timeouts = *timeouts;
    return 1;
}

BOOL NetworkPurge(DWORD flags)
{
    if (!net.open || net.dropped)
        return Failed(NET_ERROR_DROPPED);
    if ((flags & PURGE_RXCLEAR) == 0)
        return 1;
    // Takes what has come, so that commands among it are still seen, and
    // no more: a server that keeps sending can't hold the call. It ends when
    // a look finds nothing more, whatever the count of waiting bytes says
    // (Wine's can disagree with what a receive then gives), or once it has
    // taken the bytes that were waiting when it began and a buffer more.
    const std::int64_t most = std::int64_t{SocketWaiting()} + std::int64_t{sizeof net.raw};
    for (std::int64_t taken = 0;;) {
        if (DecodeReceived(nullptr, 0, NowMs()) < 0)
            return Dropped(NET_ERROR_DROPPED);
        if (SocketWaiting() == 0 || taken >= most)
            return 1;
        const std::int32_t before = net.rawEnd;
        const std::int32_t error = Receive(0);
        if (error != 0)
            return Dropped(error);
        if (net.rawEnd == before)
            return 1;
        taken += net.rawEnd - before;
    }
}

BOOL NetworkClearError(DWORD *errors, COMSTAT *status)
{
    if (errors != nullptr)
        *errors = 0;
    if (!net.open || net.dropped)
        return Failed(NET_ERROR_DROPPED);
    // Looked at first: the commands it takes may report line errors.
    const std::int32_t waiting = status != nullptr ? DataWaiting() : 0;
    if (waiting < 0)
        return Dropped(NET_ERROR_DROPPED);
    const unsigned char seen = net.peer.lineErrors;
    net.peer.lineErrors = 0;
    if (errors != nullptr)
        *errors = (seen & telnet::LINE_FRAMING ? CE_FRAME : 0) |
                  (seen & telnet::LINE_PARITY ? CE_RXPARITY : 0) |
                  (seen & telnet::LINE_OVERRUN ? CE_OVERRUN : 0) |
                  (seen & telnet::LINE_BREAK ? CE_BREAK : 0);
    if (status != nullptr) {
        std::memset(status, 0, sizeof *status);
        status->cbInQue = static_cast<DWORD>(waiting);
    }
    return 1;
}

std::intptr_t NetworkWaitable()
{
    return net.open && !net.dropped ? SocketWaitable() : -1;
}

BOOL NetworkClose()
{
    if (!net.open)
        return 0;
    SocketClose();
    net = Network{};
    return 1;
}
