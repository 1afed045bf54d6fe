// The Telnet byte grammar: escaping, commands, and the server's answers.
#include "ports/network/telnet.h"

namespace telnet {

namespace {

enum State : unsigned char { DATA, COMMAND, OPTION, SUBNEG, SUBNEG_IAC };

void Agreed(signed char &state, unsigned char verb)
{
    state = (verb == WILL || verb == DO) ? 1 : -1;
}

void Put(unsigned char *reply, std::int32_t *length, unsigned char verb, unsigned char option)
{
    *length += Negotiation(verb, option, reply + *length);
}

// The server offers (WILL/WONT) or asks (DO/DONT) for an option. What we
// asked for at the start needs no answer; any other offer or request is
// refused, once for each option, so nothing loops and a server that asks
// without end can't make us owe it more than a few hundred bytes.
void Negotiated(Peer &peer, unsigned char verb, unsigned char option, unsigned char *reply,
                std::int32_t *replyLength)
{
    const bool offer = verb == WILL || verb == WONT;
    const bool yes = verb == WILL || verb == DO;
    if (option == OPT_BINARY) {
        Agreed(offer ? peer.serverBinary : peer.clientBinary, verb);
        return;
    }
    if (option == OPT_COM_PORT && !offer) {
        Agreed(peer.comPort, verb);
        return;
    }
    if (!yes)
        return;
    unsigned char *refused = offer ? peer.refusedOffers : peer.refusedRequests;
    const unsigned at = option >> 3u;
    const unsigned bit = 1u << (option & 7u);
    if ((refused[at] & bit) == 0) {
        refused[at] = static_cast<unsigned char>(refused[at] | bit);
        Put(reply, replyLength, offer ? DONT : WONT, option);
    }
}

std::uint32_t BigEndian(const unsigned char *b)
{
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

void Subnegotiated(Peer &peer, const unsigned char *sub, std::int32_t length)
{
    if (length < 2 || sub[0] != OPT_COM_PORT || sub[1] < SERVER_OFFSET)
        return;
    const unsigned command = sub[1] - SERVER_OFFSET;
    if (command == NOTIFY_LINESTATE) {
        if (length >= 3)
            peer.lineErrors |= sub[2] & LINE_ERRORS;
        return;
    }
    if (command == SET_BAUDRATE) {
        if (length < 6)
            return; // an answer without its value says nothing
        peer.baudRate = BigEndian(sub + 2);
    }
    if (command < 32)
        peer.answered |= 1u << command;
}

} // namespace

std::int32_t Escape(const unsigned char *data, std::int32_t length, unsigned char *out,
                    std::int32_t room, std::int32_t *consumed)
{
    std::int32_t in = 0, written = 0;
    while (in < length) {
        const std::int32_t need = data[in] == IAC ? 2 : 1;
        if (written + need > room)
            break;
        out[written++] = data[in];
        if (need == 2)
            out[written++] = IAC;
        ++in;
    }
    *consumed = in;
    return written;
}

std::int32_t ComPortCommand(unsigned char command, const unsigned char *value,
                            std::int32_t valueLength, unsigned char *out)
{
    std::int32_t n = 0;
    out[n++] = IAC;
    out[n++] = SB;
    out[n++] = OPT_COM_PORT;
    out[n++] = command;
    std::int32_t taken = 0;
    n += Escape(value, valueLength, out + n, 2 * valueLength, &taken);
    out[n++] = IAC;
    out[n++] = SE;
    return n;
}

std::int32_t Negotiation(unsigned char verb, unsigned char option, unsigned char *out)
{
    out[0] = IAC;
    out[1] = verb;
    out[2] = option;
    return 3;
}

std::int32_t Decode(Decoder &decoder, Peer &peer, const unsigned char *in, std::int32_t inLength,
                    unsigned char *out, std::int32_t room, std::int32_t *consumed,
                    unsigned char *reply, std::int32_t *replyLength)
{
    std::int32_t i = 0, written = 0;
    *replyLength = 0;
    // Stops before a byte that may be data once out is full.
    for (; i < inLength && !(written == room && decoder.state == DATA); ++i) {
        const unsigned char b = in[i];
        switch (decoder.state) {
        case DATA:
            if (b == IAC) {
                decoder.state = COMMAND;
                break;
            }
            out[written++] = b;
            break;
        case COMMAND:
            if (b == IAC) {
                out[written++] = b;
                decoder.state = DATA;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                decoder.verb = b;
                decoder.state = OPTION;
            } else if (b == SB) {
                decoder.subLength = 0;
                decoder.state = SUBNEG;
            } else {
                decoder.state = DATA; // NOP, GA, and the like: nothing to do
            }
            break;
        case OPTION:
            Negotiated(peer, decoder.verb, b, reply, replyLength);
            decoder.state = DATA;
            break;
        case SUBNEG:
            if (b == IAC) {
                decoder.state = SUBNEG_IAC;
                break;
            }
            if (decoder.subLength < static_cast<std::int32_t>(sizeof decoder.sub))
                decoder.sub[decoder.subLength++] = b;
            break;
        case SUBNEG_IAC:
            if (b == IAC) {
                if (decoder.subLength < static_cast<std::int32_t>(sizeof decoder.sub))
                    decoder.sub[decoder.subLength++] = b;
                decoder.state = SUBNEG;
                break;
            }
            // SE ends it; anything else is a server's mistake that ends it too.
            Subnegotiated(peer, decoder.sub, decoder.subLength);
            decoder.state = DATA;
            break;
        }
    }
    *consumed = i;
    return written;
}

} // namespace telnet
