// UartSend and UartTakeReply: how many calls, for how much, and when they fail;
// replies read ahead.
#include "unit/fixture.h"

using fake::Bytes;
using fake::Step;

namespace {

class Transfer : public Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        OpenPort();
    }
};

TEST_F(Transfer, ReplyAssembledFromPiecesInOrder)
{
    const Bytes reply = Record(0, 0x04030201, 0x0C0B0A09);
    port().reads = {Step{Bytes(reply.begin(), reply.begin() + 5)},
                    Step{Bytes(reply.begin() + 5, reply.end())}};
    std::uint32_t word = 0;
    EXPECT_EQ(UART_REPLY_OK, UartTakeReply(0x04030201, &word));
    EXPECT_EQ(0x0C0B0A09u, word);
    EXPECT_EQ((std::vector<DWORD>{RECEIVED_ROOM, RECEIVED_ROOM - 5}), port().readCounts);
}

TEST_F(Transfer, ReplyForAnotherAddressIsAMissAndLeavesTheWord)
{
    port().reads = {Step{Record(0, 0x20, 5)}};
    std::uint32_t word = 7;
    EXPECT_EQ(UART_REPLY_MISS, UartTakeReply(0x10, &word));
    EXPECT_EQ(7u, word);
}

TEST_F(Transfer, BytesBeforeAFailedCallAreNotTakenForAReply)
{
    port().reads = {Step{{1, 2, 3}}, Step{{}, 0, false}};
    std::uint32_t word = 7;
    EXPECT_EQ(UART_REPLY_CALL_FAILED, UartTakeReply(0x04030201, &word));
    EXPECT_EQ(7u, word);
}

TEST_F(Transfer, WriteTakenInOneCallMakesOneCall)
{
    const std::uint8_t buf[12] = {9};
    EXPECT_EQ(0, UartSend(buf, 12));
    EXPECT_EQ((std::vector<DWORD>{12}), port().writeCounts);
}

TEST_F(Transfer, ZeroLengthMakesOneCallForNothing)
{
    const std::uint8_t buf[1] = {};
    EXPECT_EQ(0, UartSend(buf, 0));
    EXPECT_EQ((std::vector<DWORD>{0}), port().writeCounts);
}

TEST_F(Transfer, NullBufferMakesNoCall)
{
    EXPECT_EQ(-1, UartSend(nullptr, 12));
    EXPECT_TRUE(port().calls.empty());
}

TEST_F(Transfer, NoPortFailsAfterOneCall)
{
    std::uint8_t buf[12] = {};
    std::uint32_t word = 0;
    for (const bool openFailed : {false, true}) {
        UartClose();
        if (openFailed) {
            port().openResult = INVALID_HANDLE_VALUE;
            UartOpen("COM3", 115200, 8, 0, 0);
        }
        port().calls.clear();
        EXPECT_EQ(UART_REPLY_CALL_FAILED, UartTakeReply(0, &word));
        EXPECT_EQ(-1, UartSend(buf, 12));
        EXPECT_EQ(
            (std::vector<std::string>{"ReadFile", "ClearCommError", "WriteFile", "ClearCommError"}),
            port().calls);
    }
}

TEST_F(Transfer, ACallThatMovesNothingEndsTheTransfer)
{
    // The port's time-out passed with nothing moved: no further calls.
    port().reads = {Step{{1, 2}}, Step{}};
    port().writes = {Step{{}, 0}};
    std::uint8_t buf[12] = {};
    std::uint32_t word = 0;
    EXPECT_EQ(UART_REPLY_LATE, UartTakeReply(0, &word));
    EXPECT_EQ(-1, UartSend(buf, 12));
    EXPECT_EQ((std::vector<DWORD>{RECEIVED_ROOM, RECEIVED_ROOM - 2}), port().readCounts);
    EXPECT_EQ((std::vector<DWORD>{12}), port().writeCounts);
}

// A read takes all that has come: replies that came together cost one call,
// and are counted as waiting until taken.
TEST_F(Transfer, RepliesThatCameTogetherAreTakenByOneRead)
{
    Bytes three;
    for (std::uint32_t a : {0x10u, 0x14u, 0x18u}) {
        const Bytes r = Record(0, a, a + 1);
        three.insert(three.end(), r.begin(), r.end());
    }
    three.resize(three.size() - 5); // the third is still on its way
    port().reads = {Step{three}};
    std::uint32_t word = 0;
    EXPECT_EQ(UART_REPLY_OK, UartTakeReply(0x10, &word));
    EXPECT_EQ(0x11u, word);
    EXPECT_EQ(1, UartRepliesWaiting());
    EXPECT_EQ(UART_REPLY_OK, UartTakeReply(0x14, &word));
    EXPECT_EQ(0x15u, word);
    EXPECT_EQ(0, UartRepliesWaiting());
    EXPECT_EQ(1u, port().readCounts.size());
}

// What a read took beyond its reply is no answer to the next request.
TEST_F(Transfer, BytesReadAheadAreDiscardedBeforeTheNextRequest)
{
    Bytes both = Record(0, 0x10, 1);
    const Bytes stale = Record(0, 0x14, 99);
    both.insert(both.end(), stale.begin(), stale.end());
    port().reads = {Step{both}, Step{Record(0, 0x14, 2)}};
    std::uint32_t value = 0;
    EXPECT_EQ(0, ReadMemory(0x10, &value));
    EXPECT_EQ(1u, value);
    EXPECT_EQ(0, ReadMemory(0x14, &value));
    EXPECT_EQ(2u, value);
}

// Whether the target answers at once or late, the port is asked for
// whatever has come rather than for a whole count.
TEST_F(Transfer, ReadsAskForWhatHasComeWithinTheBound)
{
    port().replies = {{30, Record(0, 0x10, 5)}};
    std::uint32_t value = 0;
    EXPECT_EQ(0, ReadMemory(0x10, &value));
    ASSERT_TRUE(port().timeouts.has_value());
    EXPECT_EQ(MAXDWORD, port().timeouts->ReadIntervalTimeout);
    EXPECT_EQ(MAXDWORD, port().timeouts->ReadTotalTimeoutMultiplier);
    EXPECT_EQ((std::vector<DWORD>{12}), port().readMoved);
    EXPECT_EQ(fake::START_MS + 30, port().readEnds.back()) << "back as the reply came";
}

} // namespace
