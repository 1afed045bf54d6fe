// Telnet with the com-port control option, as ser2net's rfc2217 accepter
// speaks it: the bytes both ways and nothing else. Pure functions over
// caller's buffers, so every case can be tested from a table.
#ifndef UARTMEM_NET_TELNET_H
#define UARTMEM_NET_TELNET_H

#include <cstdint>

namespace telnet {

constexpr unsigned char IAC = 255;
constexpr unsigned char DONT = 254;
constexpr unsigned char DO = 253;
constexpr unsigned char WONT = 252;
constexpr unsigned char WILL = 251;
constexpr unsigned char SB = 250;
constexpr unsigned char SE = 240;

constexpr unsigned char OPT_BINARY = 0;
constexpr unsigned char OPT_COM_PORT = 44;

// Com-port commands from the client; the server answers each with its
// number plus SERVER_OFFSET and the value in use.
constexpr unsigned char SET_BAUDRATE = 1;
constexpr unsigned char SET_DATASIZE = 2;
constexpr unsigned char SET_PARITY = 3;
constexpr unsigned char SET_STOPSIZE = 4;
constexpr unsigned char SET_CONTROL = 5;
constexpr unsigned char NOTIFY_LINESTATE = 6;
constexpr unsigned char SET_LINESTATE_MASK = 10;
constexpr unsigned char SERVER_OFFSET = 100;

constexpr unsigned char COM_PARITY_NONE = 1;
constexpr unsigned char COM_STOPSIZE_1 = 1;
constexpr unsigned char COM_NO_FLOW = 1;

// Line-state bits that say a byte arrived damaged or was lost.
constexpr unsigned char LINE_BREAK = 0x10;
constexpr unsigned char LINE_FRAMING = 0x08;
constexpr unsigned char LINE_PARITY = 0x04;
constexpr unsigned char LINE_OVERRUN = 0x02;
constexpr unsigned char LINE_ERRORS = LINE_BREAK | LINE_FRAMING | LINE_PARITY | LINE_OVERRUN;

// Copies data into out with each 0xFF doubled, as far as both buffers go.
// Gives the bytes written; *consumed the bytes of data taken. A 0xFF is
// taken only when both of its bytes fit, so the stream is never left with
// half an escape.
std::int32_t Escape(const unsigned char *data, std::int32_t length, unsigned char *out,
                    std::int32_t room, std::int32_t *consumed);

// IAC SB COM-PORT-OPTION command value... IAC SE into out (room for at
// least 2 * valueLength + 6 bytes), the value escaped. Gives its length.
std::int32_t ComPortCommand(unsigned char command, const unsigned char *value,
                            std::int32_t valueLength, unsigned char *out);

// IAC verb option.
std::int32_t Negotiation(unsigned char verb, unsigned char option, unsigned char *out);

// What the server has told us, gathered by Decode.
struct Peer {
    // Option states as the server left them: +1 agreed, -1 refused, 0 unsaid.
    signed char serverBinary; // WILL / WONT BINARY: it sends binary
    signed char clientBinary; // DO / DONT BINARY: it takes binary
    signed char comPort;      // DO / DONT COM-PORT-OPTION
    // Com-port answers: bit n set once command n (1..15) was answered.
    std::uint32_t answered;
    std::uint32_t baudRate;   // the rate the server says is in use
    unsigned char lineErrors; // LINE_ERRORS bits seen since last cleared
    // Options refused so far, a bit each: offers (WILL) and requests (DO).
    // Each is refused once, so a server that keeps asking gets no more.
    unsigned char refusedOffers[32], refusedRequests[32];
};

// The decoder's place in the command grammar, carried across calls since a
// command may be split between reads.
struct Decoder {
    unsigned char state;
    unsigned char verb;
    unsigned char sub[16]; // a subnegotiation's bytes, unescaped; longer ones are cut
    std::int32_t subLength;
};

// Takes raw bytes from the server and writes the data among them to out;
// commands update *peer, and refusals of options it asked for and answers
// owed to the server's requests are written to reply (room for
// 3 * inLength bytes). Stops when out is full. Gives the data bytes
// written; *consumed the raw bytes taken, *replyLength the reply's.
std::int32_t Decode(Decoder &decoder, Peer &peer, const unsigned char *in, std::int32_t inLength,
                    unsigned char *out, std::int32_t room, std::int32_t *consumed,
                    unsigned char *reply, std::int32_t *replyLength);

} // namespace telnet

#endif
