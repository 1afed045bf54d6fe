// UartRead and UartWrite: how many calls, for how much, and when they fail.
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

TEST_F(Transfer, ReadAssemblesPiecesInOrder)
{
    port().reads = {Step{{1, 2, 3, 4, 5}}, Step{{6, 7, 8, 9, 10, 11, 12}}};
    std::uint8_t buf[12] = {};
    EXPECT_EQ(0, UartRead(hUart, buf, 12));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), Bytes(buf, buf + 12));
    EXPECT_EQ((std::vector<DWORD>{12, 7}), port().readCounts);
}

TEST_F(Transfer, WriteTakenInOneCallMakesOneCall)
{
    const std::uint8_t buf[12] = {9};
    EXPECT_EQ(0, UartWrite(hUart, buf, 12));
    EXPECT_EQ((std::vector<DWORD>{12}), port().writeCounts);
}

TEST_F(Transfer, ZeroLengthMakesOneCallForNothing)
{
    std::uint8_t buf[1];
    EXPECT_EQ(0, UartRead(hUart, buf, 0));
    EXPECT_EQ(0, UartWrite(hUart, buf, 0));
    EXPECT_EQ((std::vector<DWORD>{0}), port().readCounts);
    EXPECT_EQ((std::vector<DWORD>{0}), port().writeCounts);
}

TEST_F(Transfer, NullBufferMakesNoCall)
{
    EXPECT_EQ(-1, UartRead(hUart, nullptr, 12));
    EXPECT_EQ(-1, UartWrite(hUart, nullptr, 12));
    EXPECT_TRUE(port().calls.empty());
}

TEST_F(Transfer, HandleThatIsNotOpenFailsAfterOneCall)
{
    std::uint8_t buf[12] = {};
    for (HANDLE h : {HANDLE(NULL), INVALID_HANDLE_VALUE}) {
        port().calls.clear();
        EXPECT_EQ(UART_CALL_FAILED, UartRead(h, buf, 12));
        EXPECT_EQ(-1, UartWrite(h, buf, 12));
        EXPECT_EQ((std::vector<std::string>{"ReadFile", "ClearCommError", "WriteFile",
                                            "ClearCommError"}),
                  port().calls);
    }
}

TEST_F(Transfer, BytesBeforeAFailureStayInTheBuffer)
{
    port().reads = {Step{{1, 2, 3}}, Step{{}, 0, false}};
    std::uint8_t buf[12] = {};
    EXPECT_EQ(UART_CALL_FAILED, UartRead(hUart, buf, 12));
    EXPECT_EQ((Bytes{1, 2, 3, 0}), Bytes(buf, buf + 4));
}

TEST_F(Transfer, ACallThatMovesNothingEndsTheTransfer)
{
    // The port's time-out passed with nothing moved: no further calls.
    port().reads = {Step{{1, 2}}, Step{}};
    port().writes = {Step{{}, 0}};
    std::uint8_t buf[12] = {};
    EXPECT_EQ(UART_LATE, UartRead(hUart, buf, 12));
    EXPECT_EQ(-1, UartWrite(hUart, buf, 12));
    EXPECT_EQ((std::vector<DWORD>{12, 10}), port().readCounts);
    EXPECT_EQ((std::vector<DWORD>{12}), port().writeCounts);
}

} // namespace
