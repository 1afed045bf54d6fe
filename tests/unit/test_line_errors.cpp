// Line errors the driver reports (framing, parity, overrun, break) fail the
// read calls they happen in, count no words, and leave the line to go quiet.
#include "unit/fixture.h"

#include <algorithm>
#include <functional>

using fake::Bytes;

namespace {

constexpr std::uint32_t BASE = 0x3000;

class LineErrors : public Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        OpenPort();
    }
    // Replies to the next n reads from BASE, the one at `bad` with errors.
    void Answers(std::int32_t n, std::int32_t bad = -1, DWORD errors = 0, Bytes badBytes = {})
    {
        for (std::int32_t i = 0; i < n; ++i) {
            Bytes bytes = Record(0, BASE + 4u * i, 0x100u + i);
            if (i == bad && !badBytes.empty())
                bytes = badBytes;
            port().replies.push_back({1, bytes, i == bad ? errors : 0});
        }
    }
    std::int32_t Result() { return GetLastResult(nullptr); }
};

// Each error the driver can report fails a read whose reply it came with.
TEST_F(LineErrors, EachKindFailsTheRead)
{
    for (const DWORD kind : {CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_RXOVER, CE_BREAK}) {
        SCOPED_TRACE(kind);
        SetUp();
        Answers(1, 0, kind);
        std::uint32_t value = 7;
        EXPECT_EQ("Uart Read Err\n", Printed([&] { EXPECT_EQ(-1, ReadMemory(BASE, &value)); }));
        EXPECT_EQ(UARTMEM_LINE_ERROR, Result());
        EXPECT_EQ(7u, value);
    }
}

// The calls that take replies, with an error at the third of eight: none of
// their words is counted, whatever the window.
TEST_F(LineErrors, ABlockCountsNoWord)
{
    std::uint32_t values[8];
    std::uint32_t backs[1];
    const std::uint32_t writes[64] = {};
    std::uint32_t list[8];
    for (std::uint32_t i = 0; i < 8; ++i)
        list[i] = BASE + 4u * i;
    const struct {
        const char *name;
        std::function<std::int32_t()> call;
        std::int32_t replies, bad;
    } cases[] = {
        {"one at a time", [&] { return ReadMemoryBlock(BASE, values, 8, 1); }, 8, 2},
        {"window 4", [&] { return ReadMemoryBlock(BASE, values, 8, 4); }, 8, 2},
        {"the last reply", [&] { return ReadMemoryBlock(BASE, values, 8, 4); }, 8, 7},
        {"a list", [&] { return ReadMemoryList(list, values, 8, 4); }, 8, 2},
        {"read-backs",
         [&] { return WriteMemoryBlockReadBack(BASE + 4u * 63, writes, 1, backs, 1); }, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.replies > 0)
            Answers(c.replies, c.bad, CE_FRAME);
        else
            port().replies.push_back({1, Record(0, BASE + 4u * 63, 0), CE_OVERRUN});
        EXPECT_EQ("Uart Read Err\n", Printed([&] { EXPECT_EQ(0, c.call()); }));
        EXPECT_EQ(UARTMEM_LINE_ERROR, Result());
    }
}

// A refill that fails after the driver saw a line error: the call failing
// clears the error in the driver, and the call's check still sees it.
TEST_F(LineErrors, ARefillThatFailsCountsNoWord)
{
    Answers(8, 1, CE_FRAME);
    port().writes = {fake::Step{}, fake::Step{{}, MAXDWORD, false}};
    std::uint32_t values[8];
    EXPECT_EQ("Uart Read Err\n",
              Printed([&] { EXPECT_EQ(0, ReadMemoryBlock(BASE, values, 8, 4)); }));
    EXPECT_EQ(UARTMEM_LINE_ERROR, Result());
}

// A byte lost on the line shows as a reply for another address, or as one
// cut short; when the driver saw why, the line error is the failure.
TEST_F(LineErrors, ExplainAMissOrAShortReply)
{
    const Bytes good = Record(0, BASE + 8, 0x102);
    Bytes shifted(good.begin() + 1, good.end());
    shifted.push_back(0);
    const struct {
        const char *name;
        Bytes third;
        std::int32_t window;
    } cases[] = {
        {"a miss", shifted, 1},
        {"cut short", Bytes(good.begin(), good.end() - 1), 1},
        {"cut short, in flight", Bytes(good.begin(), good.end() - 1), 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Answers(8, 2, CE_FRAME, c.third);
        std::uint32_t values[8];
        EXPECT_EQ("Uart Read Err\n",
                  Printed([&] { EXPECT_EQ(0, ReadMemoryBlock(BASE, values, 8, c.window)); }));
        EXPECT_EQ(UARTMEM_LINE_ERROR, Result());
    }
}

TEST_F(LineErrors, BeforeTheCallOrOfOtherKindsDontCount)
{
    // Seen while the line was idle (a board's reset), before the call.
    port().lineErrors = CE_BREAK | CE_FRAME;
    Answers(2, 1, 0x8000); // a bit that is no line error
    std::uint32_t values[2];
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(2, ReadMemoryBlock(BASE, values, 2, 2)); }));
    EXPECT_EQ(UARTMEM_OK, Result());
    EXPECT_EQ(0x101u, values[1]);
}

TEST_F(LineErrors, TheNextReadFirstLetsTheLineGoQuiet)
{
    Answers(1, 0, CE_FRAME);
    std::uint32_t value = 0;
    Printed([&] { ReadMemory(BASE, &value); });
    // A late copy of the failed reply must not answer the next read.
    port().arrive.push_back({port().now + 300, Record(0, BASE, 0xBAD)});
    port().replies = {{1, Record(0, BASE, 0x600D)}};
    const ULONGLONG before = port().now;
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(BASE, &value)); }));
    EXPECT_EQ(0x600Du, value);
    EXPECT_GE(port().now - before, UART_QUIET_MS);
}

TEST_F(LineErrors, WritesDontAsk)
{
    const std::uint32_t values[3] = {1, 2, 3};
    EXPECT_EQ(0, WriteMemory(BASE, 1));
    EXPECT_EQ(3, WriteMemoryBlock(BASE, values, 3));
    EXPECT_EQ(0, std::count(port().calls.begin(), port().calls.end(), "ClearCommError"));
}

} // namespace
