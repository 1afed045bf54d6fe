// Network port names and the Telnet byte grammar, from tables.
#include "ports/network/name.h"
#include "ports/network/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using namespace telnet;

TEST(NetName, SplitsWhatOpensAndRefusesTheRest)
{
    struct Case {
        const char *name;
        bool valid;
        NetKind kind;
        // Host and port are compared for valid rows only; the empty strings elsewhere just fill
        // the row.
        const char *host;
        const char *port;
    };
    // The prefix is matched in either case and needs both slashes, and socket means the same as
    // tcp. Brackets are dropped from the host. Ports run from 1 to 65535, with nothing allowed
    // after the digits.
    const Case cases[] = {
        {"tcp://127.0.0.1:5555", true, NET_RAW, "127.0.0.1", "5555"},
        {"rfc2217://rack-3.lab:2000", true, NET_TELNET, "rack-3.lab", "2000"},
        {"TCP://localhost:1", true, NET_RAW, "localhost", "1"},
        {"socket://192.168.1.20:4000", true, NET_RAW, "192.168.1.20", "4000"},
        {"Socket://[::1]:23", true, NET_RAW, "::1", "23"},
        {"socket://host", false, NET_RAW, "", ""},
        {"tcp://[::1]:65535", true, NET_RAW, "::1", "65535"},
        {"rfc2217://[fe80::1%eth0]:23", true, NET_TELNET, "fe80::1%eth0", "23"},
        {"tcp://::1:5555", false, NET_RAW, "", ""}, // IPv6 needs brackets
        {"tcp://[::1]5555", false, NET_RAW, "", ""},
        {"tcp://[::1:5555", false, NET_RAW, "", ""},
        {"tcp://host", false, NET_RAW, "", ""},
        {"tcp://host:", false, NET_RAW, "", ""},
        {"tcp://:5555", false, NET_RAW, "", ""},
        {"tcp://host:0", false, NET_RAW, "", ""},
        {"tcp://host:65536", false, NET_RAW, "", ""},
        {"tcp://host:123456", false, NET_RAW, "", ""},
        {"tcp://host:55x", false, NET_RAW, "", ""},
        {"tcp://host:5555/", false, NET_RAW, "", ""},
        {"tcp://ho st:5555", false, NET_RAW, "", ""},
        {"tcp://a/b:5555", false, NET_RAW, "", ""},
        {"ttyUSB0", false, NET_NONE, "", ""},
        {"COM3", false, NET_NONE, "", ""},
        {"tcp:/host:1", false, NET_NONE, "", ""},
    };
    for (const Case &c : cases) {
        NetName parsed;
        EXPECT_EQ(ParseNetName(c.name, &parsed), c.valid) << c.name;
        EXPECT_EQ(NetKindOf(c.name), c.kind) << c.name;
        if (c.valid) {
            EXPECT_STREQ(parsed.host, c.host) << c.name;
            EXPECT_STREQ(parsed.port, c.port) << c.name;
        }
    }
    EXPECT_EQ(NetKindOf(nullptr), NET_NONE);
    // The prefix and port are good, so only the 256-character host can cause the refusal.
    const std::string longHost = "tcp://" + std::string(256, 'a') + ":1";
    NetName parsed;
    EXPECT_FALSE(ParseNetName(longHost.c_str(), &parsed));
}

TEST(Telnet, EscapeDoublesEveryIacAndNeverSplitsOne)
{
    struct Case {
        Bytes in;
        // Space for output in bytes, while consumed counts input bytes; the two differ as soon as
        // a 0xFF is doubled.
        std::int32_t room;
        Bytes out;
        std::int32_t consumed;
    };
    // With 0x5A, 0xFF and room for two, one byte is written and one consumed, which leaves the
    // 0xFF for the next call. Half an escape would make the receiver read the following byte as a
    // command.
    const Case cases[] = {
        {{1, 2, 3}, 16, {1, 2, 3}, 3},
        {{0xFF}, 16, {0xFF, 0xFF}, 1},
        {{0xFF, 0xFF, 0x5A}, 16, {0xFF, 0xFF, 0xFF, 0xFF, 0x5A}, 3},
        {{0x5A, 0xFF}, 2, {0x5A}, 1}, // the escape doesn't fit whole
        {{0x5A, 0xFF}, 3, {0x5A, 0xFF, 0xFF}, 2},
        {{}, 4, {}, 0},
    };
    for (const Case &c : cases) {
        unsigned char out[16];
        // Starts at -1 so the empty row passes only if Escape sets it to 0.
        std::int32_t consumed = -1;
        const std::int32_t n =
            Escape(c.in.data(), static_cast<std::int32_t>(c.in.size()), out, c.room, &consumed);
        EXPECT_EQ(Bytes(out, out + n), c.out);
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(Telnet, ComPortCommandEscapesItsValue)
{
    unsigned char out[32];
    // Most significant byte first: 0x01 * 65536 + 0xC2 * 256.
    const unsigned char rate[4] = {0x00, 0x01, 0xC2, 0x00}; // 115200
    Bytes expected = {IAC, SB, OPT_COM_PORT, SET_BAUDRATE, 0x00, 0x01, 0xC2, 0x00, IAC, SE};
    EXPECT_EQ(Bytes(out, out + ComPortCommand(SET_BAUDRATE, rate, 4, out)), expected);
    const unsigned char mask = 0xFF;
    // The mask is doubled within the command too, as a single 0xFF there would be read as the
    // start of IAC SE.
    expected = {IAC, SB, OPT_COM_PORT, SET_LINESTATE_MASK, 0xFF, 0xFF, IAC, SE};
    EXPECT_EQ(Bytes(out, out + ComPortCommand(SET_LINESTATE_MASK, &mask, 1, out)), expected);
}

// Gathers what all the calls for one stream gave: data for the reader, bytes to send back, and
// what was learned of the server.
struct Decoded {
    Bytes data;
    Bytes reply;
    Peer peer;
};

// Feeds the bytes in pieces of `piece`, as a connection may deliver them.
Decoded DecodeAll(const Bytes &in, std::size_t piece)
{
    Decoded d{};
    // Must outlive the loop, since it carries a command or escape cut off at the end of one piece
    // into the next call.
    Decoder decoder{};
    // Moves on by what was consumed, not by what was offered, so unread bytes are offered again.
    // The loop ends only if each call consumes something.
    for (std::size_t at = 0; at < in.size();) {
        const std::int32_t n = static_cast<std::int32_t>(std::min(piece, in.size() - at));
        // The longest stream used here is 47 bytes, so out holds its data even when it comes as
        // one piece. A refusal takes three bytes.
        unsigned char out[64], reply[3 * 64];
        std::int32_t consumed = 0, replyLength = 0;
        const std::int32_t written = Decode(decoder, d.peer, in.data() + at, n, out, sizeof out,
                                            &consumed, reply, &replyLength);
        d.data.insert(d.data.end(), out, out + written);
        d.reply.insert(d.reply.end(), reply, reply + replyLength);
        at += static_cast<std::size_t>(consumed);
    }
    return d;
}

TEST(Telnet, DecodeSeparatesDataFromCommandsInAnyPieces)
{
    // The data bytes lie between the commands, so a command that swallowed a byte too many or too
    // few would show in the data. The rate is 0xE1 * 256 = 57600.
    const Bytes stream = {
        0x5A,
        IAC,
        IAC,
        0x01, // data with an escaped 0xFF
        IAC,
        WILL,
        OPT_BINARY,
        IAC,
        DO,
        OPT_BINARY,
        IAC,
        DO,
        OPT_COM_PORT,
        IAC,
        SB,
        OPT_COM_PORT,
        SERVER_OFFSET + SET_BAUDRATE,
        0x00,
        0x00,
        0xE1,
        0x00,
        IAC,
        SE,
        0x02,
        IAC,
        SB,
        OPT_COM_PORT,
        SERVER_OFFSET + SET_DATASIZE,
        8,
        IAC,
        SE,
        IAC,
        SB,
        OPT_COM_PORT,
        SERVER_OFFSET + NOTIFY_LINESTATE,
        0x60 | LINE_FRAMING,
        IAC,
        SE,
        IAC,
        241, // NOP
        IAC,
        WILL,
        1,
        IAC,
        DO,
        24, // echo, terminal type: refused
        0x03,
    };
    // Pieces of one byte cut every command and the escaped 0xFF between calls; the last size gives
    // the whole stream at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
        const Decoded d = DecodeAll(stream, piece);
        EXPECT_EQ(d.data, (Bytes{0x5A, 0xFF, 0x01, 0x02, 0x03})) << piece;
        // WILL is refused with DONT and DO with WONT. The binary and COM port options get no reply
        // here; their state is recorded in peer.
        EXPECT_EQ(d.reply, (Bytes{IAC, DONT, 1, IAC, WONT, 24})) << piece;
        EXPECT_EQ(d.peer.serverBinary, 1);
        EXPECT_EQ(d.peer.clientBinary, 1);
        EXPECT_EQ(d.peer.comPort, 1);
        EXPECT_EQ(d.peer.baudRate, 57600u);
        // One bit for each setting command answered; the line state notice sets none.
        EXPECT_EQ(d.peer.answered, 1u << SET_BAUDRATE | 1u << SET_DATASIZE);
        EXPECT_EQ(d.peer.lineErrors, LINE_FRAMING); // not the transmitter's bits
    }
}

TEST(Telnet, DecodeRecordsRefusalsAndStopsWhenOutIsFull)
{
    // A refusal is kept as -1, apart from the 0 of a peer that has said nothing yet, and it gets
    // no reply.
    Decoded d = DecodeAll({IAC, WONT, OPT_BINARY, IAC, DONT, OPT_COM_PORT}, 64);
    EXPECT_EQ(d.peer.serverBinary, -1);
    EXPECT_EQ(d.peer.comPort, -1);
    EXPECT_TRUE(d.reply.empty());

    // Each option is refused once, however often the server asks.
    d = DecodeAll(
        {IAC, DO, 24, IAC, WILL, 24, IAC, DO, 24, IAC, WILL, 1, IAC, WILL, 24, IAC, DO, 1}, 3);
    // The two directions count separately, so option 24 gets one WONT and one DONT. Six requests
    // give four answers.
    EXPECT_EQ(d.reply, (Bytes{IAC, WONT, 24, IAC, DONT, 24, IAC, DONT, 1, IAC, WONT, 1}));

    // A rate answer cut short says nothing.
    d = DecodeAll({IAC, SB, OPT_COM_PORT, SERVER_OFFSET + SET_BAUDRATE, 0x00, IAC, SE}, 64);
    // A rate is four bytes and only one came.
    EXPECT_EQ(d.peer.answered, 0u);

    Decoder decoder{};
    Peer peer{};
    const Bytes in = {1, 2, IAC, IAC, 3};
    unsigned char out[2], reply[16];
    std::int32_t consumed = 0, replyLength = 0;
    // Two bytes fill out, so decoding stops before the escape and leaves three bytes unread.
    EXPECT_EQ(Decode(decoder, peer, in.data(), 5, out, 2, &consumed, reply, &replyLength), 2);
    EXPECT_EQ(consumed, 2);
    // Goes on with the same decoder from the first unread byte. IAC IAC yields a single 0xFF, so
    // three bytes of input fit in two of output.
    EXPECT_EQ(Decode(decoder, peer, in.data() + 2, 3, out, 2, &consumed, reply, &replyLength), 2);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 3);
}

} // namespace
