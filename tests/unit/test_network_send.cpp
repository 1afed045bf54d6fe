// A network port's writes cut short by their bound, over a scripted
// connection: whatever byte the cut falls on, what finally crosses is the
// records escaped exactly once, so a torn record completed later still
// decodes as the bytes the host gave.
#include "fake_comm.h"
#include "fake_socket.h"
#include "ports/network/telnet.h"
#include "ports/network/network.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using fake_socket::Bytes;
fake_socket::Connection &connection = fake_socket::connection();

// A write record whose value is all 0xFF, and its address holds one too.
const Bytes RECORD = {0xA5, 0xA5, 0xA5, 0xA5, 0x10, 0xFF, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes Escaped(const Bytes &data)
{
    Bytes out;
    for (unsigned char b : data) {
        out.push_back(b);
        if (b == telnet::IAC)
            out.push_back(telnet::IAC);
    }
    return out;
}

class NetworkSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        connection = fake_socket::Connection{};
        const PortSettings settings = {115200, 8, NOPARITY, ONESTOPBIT, false, 150, 1000};
        ASSERT_EQ(NetworkOpen("rfc2217://127.0.0.1:2000", settings), 0u);
        connection.wire.clear(); // the negotiation
    }
    void TearDown() override { NetworkClose(); }

    // Writes what is left of data, as the serial layer completes a torn
    // record: from the first byte the last call didn't count as moved.
    std::size_t Write(const Bytes &data, std::size_t from)
    {
        DWORD moved = 0;
        EXPECT_TRUE(
            NetworkWrite(data.data() + from, static_cast<DWORD>(data.size() - from), &moved));
        return from + moved;
    }
};

TEST_F(NetworkSend, ACutAnywhereIsCompletedByTheNextWrite)
{
    const Bytes whole = Escaped(RECORD);
    for (std::int32_t cut = 0; cut < static_cast<std::int32_t>(whole.size()); ++cut) {
        SCOPED_TRACE(cut);
        connection.wire.clear();
        connection.accept = {cut};
        const std::size_t moved = Write(RECORD, 0);
        ASSERT_LT(moved, RECORD.size());
        ASSERT_EQ(Write(RECORD, moved), RECORD.size());
        EXPECT_EQ(connection.wire, whole);
    }
}

TEST_F(NetworkSend, AnOwedHalfThatCantGoYetIsOwedStill)
{
    // Cut between the two halves of the address's 0xFF, then a write that
    // can send nothing at all, then one that can.
    connection.accept = {6, 0};
    std::size_t moved = Write(RECORD, 0);
    ASSERT_EQ(moved, 5u); // the 0xFF isn't counted until both halves have gone
    ASSERT_EQ(Write(RECORD, moved), moved);
    ASSERT_EQ(Write(RECORD, moved), RECORD.size());
    EXPECT_EQ(connection.wire, Escaped(RECORD));
}

} // namespace
