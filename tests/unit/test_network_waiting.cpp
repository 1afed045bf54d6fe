// What a network port says is waiting: data bytes only. The window engine
// takes a reply once 12 bytes wait and, at a reply's bound, tells a refused
// read (nothing came) from a line out of step (something did), so a Telnet
// command counted as data would fail the reads of every client in flight.
#include "fake_comm.h"
#include "fake_socket.h"
#include "ports/network/network.h"
#include "ports/network/telnet.h"

#include <gtest/gtest.h>

namespace {

using fake_socket::Bytes;
using namespace telnet;

constexpr unsigned char NOP = 241;
// Notices from the server carry their code shifted by SERVER_OFFSET, here and in LINESTATE.
constexpr unsigned char MODEMSTATE = 7 + SERVER_OFFSET;
constexpr unsigned char LINESTATE = NOTIFY_LINESTATE + SERVER_OFFSET;

// The 0xFF in the data word is there on purpose: escaped, this reply takes 13 bytes on the wire
// but must still count as 12.
const Bytes REPLY = {0x5A, 0x5A, 0x5A, 0x5A, 0x10, 0x00, 0x00, 0x20, 0xFF, 0x00, 0x00, 0x00};

Bytes Escaped(const Bytes &data)
{
    Bytes out;
    for (unsigned char b : data) {
        out.push_back(b);
        // Telnet sends a data byte equal to IAC twice, so that it can't be taken for the start of
        // a command.
        if (b == IAC)
            out.push_back(IAC);
    }
    return out;
}

// Builds one complete com port subnegotiation. The value goes in unescaped, so it must not be
// 0xFF.
Bytes Notify(unsigned char what, unsigned char value)
{
    return {IAC, SB, OPT_COM_PORT, what, value, IAC, SE};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class NetworkWaiting : public ::testing::Test {
protected:
    // Called by each test instead of SetUp, because the scheme in the name decides how bytes are
    // read: rfc2217 takes Telnet commands out, tcp passes everything through.
    void Open(const char *name)
    {
        fake::reset();
        fake_socket::connection() = fake_socket::Connection{};
        const PortSettings settings = {115200, 8, NOPARITY, ONESTOPBIT, false, 150, 1000};
        ASSERT_EQ(NetworkOpen(name, settings), 0u);
    }
    // Tests that close the port themselves reach this with nothing open, so NetworkClose has to
    // bear a second call.
    void TearDown() override { NetworkClose(); }

    // The count ClearError gives, or -1 when it fails.
    static std::int64_t Waiting(DWORD *errors = nullptr)
    {
        DWORD e = 0;
        COMSTAT status = {};
        if (!NetworkClearError(&e, &status))
            return -1;
        // The caller's errors are set only when the look succeeds.
        if (errors != nullptr)
            *errors = e;
        return status.cbInQue;
    }
};

TEST_F(NetworkWaiting, CountsDataBytesOnlyAndLeavesThemToRead)
{
    struct Case {
        const char *what;
        Bytes incoming;
        std::int64_t data;
        bool taken; // commands alone: taken by the look
    };
    const Case cases[] = {
        {"nothing", {}, 0, true},
        {"a NOP", {IAC, NOP}, 0, true},
        {"a modem state notice", Notify(MODEMSTATE, 0x30), 0, true},
        {"half a command", {IAC, SB, OPT_COM_PORT, MODEMSTATE}, 0, true},
        {"a reply with its 0xFF escaped", Escaped(REPLY), 12, false},
        {"commands around a reply",
         Join({{IAC, NOP}, Notify(MODEMSTATE, 0x30), Escaped(REPLY), {IAC, NOP}}), 12, false},
        {"part of a reply behind a command", Join({Notify(MODEMSTATE, 0), {0x5A, 0x5A}}), 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Open("rfc2217://127.0.0.1:2000");
        fake_socket::connection().incoming = c.incoming;
        EXPECT_EQ(Waiting(), c.data);
        // The second look must not count the same bytes twice, nor lose those the first one found.
        EXPECT_EQ(Waiting(), c.data); // looking again takes nothing more
        // Where data waits, some bytes stay in the connection after the look; input made of
        // commands alone is consumed, even when the last command is incomplete.
        EXPECT_EQ(fake_socket::connection().incoming.empty(), c.taken);
        if (c.data > 0) {
            Bytes read(static_cast<std::size_t>(c.data));
            DWORD moved = 0;
            ASSERT_TRUE(NetworkRead(read.data(), static_cast<DWORD>(read.size()), &moved));
            EXPECT_EQ(moved, read.size());
            // Only a whole reply is compared; the case with 2 data bytes checks the count alone.
            if (c.data == 12) {
                EXPECT_EQ(read, REPLY);
            }
            // With the data gone, a command that trailed it, such as the closing NOP, still counts
            // as nothing.
            EXPECT_EQ(Waiting(), 0);
        }
        NetworkClose();
    }
}

TEST_F(NetworkWaiting, ACommandSplitAcrossArrivalsIsNoData)
{
    Open("rfc2217://127.0.0.1:2000");
    const Bytes notice = Notify(MODEMSTATE, 0x10);
    // The cut comes after IAC, SB and the option, before the notice's code.
    fake_socket::connection().incoming.assign(notice.begin(), notice.begin() + 3);
    EXPECT_EQ(Waiting(), 0);
    // This replaces the input, so the first three bytes live on only in the decoder. If it forgot
    // them between looks, the rest of the notice would be counted as data on top of the 4 reply
    // bytes.
    fake_socket::connection().incoming.assign(notice.begin() + 3, notice.end());
    fake_socket::connection().incoming.insert(fake_socket::connection().incoming.end(),
                                              REPLY.begin(), REPLY.begin() + 4);
    EXPECT_EQ(Waiting(), 4);
}

TEST_F(NetworkWaiting, ALineErrorNoticeAloneIsReportedByTheSameLook)
{
    Open("rfc2217://127.0.0.1:2000");
    fake_socket::connection().incoming = Notify(LINESTATE, LINE_FRAMING);
    DWORD errors = 0;
    EXPECT_EQ(Waiting(&errors), 0);
    // The notice's framing bit comes out as the Windows flag, in the very call that consumed the
    // notice and found no data.
    EXPECT_EQ(errors, static_cast<DWORD>(CE_FRAME));
}

TEST_F(NetworkWaiting, RawBytesAreAllData)
{
    Open("tcp://127.0.0.1:2000");
    // Read as Telnet, these four bytes would be a NOP and a single 0xFF of data; on a raw
    // connection all four count.
    fake_socket::connection().incoming = {IAC, NOP, IAC, IAC};
    EXPECT_EQ(Waiting(), 4);
}

TEST_F(NetworkWaiting, TheServersCloseFailsTheLookOnceAllItSentIsRead)
{
    for (const char *name : {"tcp://127.0.0.1:2000", "rfc2217://127.0.0.1:2000"}) {
        SCOPED_TRACE(name);
        Open(name);
        fake_socket::connection().incoming = {0x5A, 0x5A, 0x5A, 0x5A, 1, 2, 3, 4, 5, 6, 7, 8};
        // The close is already known to the fake while 12 bytes still wait, so the first look must
        // report them and not the close.
        fake_socket::connection().closed = true;
        EXPECT_EQ(Waiting(), 12);
        unsigned char read[12];
        DWORD moved = 0;
        ASSERT_TRUE(NetworkRead(read, sizeof read, &moved));
        EXPECT_EQ(moved, 12u);
        EXPECT_EQ(Waiting(), -1);
        // The wait reports the close as well, so a caller that waits before it looks learns of it
        // too.
        EXPECT_EQ(NetworkWaitable(), -1);
        NetworkClose();
    }
}

} // namespace
