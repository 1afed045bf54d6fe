// The window engine under serve's rules (refused reads skipped past, writes
// taking room), replies taken as they arrive: which outcomes a fault leaves
// vouched for, and when the line must go quiet.
#include "serial/timing.h"
#include "serial/window.h"
#include "unit/fixture.h"

#include <algorithm>
#include <string>
#include <vector>

using fake::Bytes;

namespace {

constexpr std::uint32_t ADDRESSES[] = {0x10, 0x20, 0x30};

std::uint32_t WordOf(std::uint32_t address)
{
    return 0xC0DE0000u | address;
}

Bytes ReplyFor(std::uint32_t address)
{
    return Record(0, address, WordOf(address));
}

Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Window : public Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        OpenPort();
        WindowStart(WindowRules{3, true, true});
    }

    void SendReads()
    {
        for (std::uint32_t a : ADDRESSES)
            ASSERT_TRUE(WindowAdd(a, MemoryCommand{UARTMEM_CMD_READ, a, 0}));
        ASSERT_EQ(0, WindowSend());
    }

    // The one outcome the replies arrived give now is address's own word,
    // and the line needs no quiet before the next request.
    void ExpectOwnWordInStep(std::uint32_t address)
    {
        WindowReply r[2];
        ASSERT_EQ(1, WindowTake(r, 2, WINDOW_ARRIVED, false));
        EXPECT_EQ(UART_REPLY_OK, r[0].how);
        EXPECT_EQ(WordOf(address), r[0].whole.data);
        std::uint64_t lastRound = 0;
        EXPECT_FALSE(TimingQuietNeeded(&lastRound));
    }

    // Reads of 0x10, answered at once, and 0x20, answered after `ms` with
    // nothing (refused), sent together; the first reply taken and held.
    void AWordHeldBeforeARefusal(ULONGLONG ms)
    {
        port().replies.push_back({1, ReplyFor(0x10)});
        port().replies.push_back({ms, {}});
        ASSERT_TRUE(WindowAdd(1, MemoryCommand{UARTMEM_CMD_READ, 0x10, 0}));
        ASSERT_TRUE(WindowAdd(2, MemoryCommand{UARTMEM_CMD_READ, 0x20, 0}));
        ASSERT_EQ(0, WindowSend());
        port().now += 5;
        WindowReply r[2];
        EXPECT_EQ(0, WindowTake(r, 2, WINDOW_ARRIVED, true));
    }

    // One pass as serve makes it: the replies that have arrived, then those
    // with nothing behind them. "ok" or "failed" a read, in order; a word
    // handed on must be its own.
    std::string Pass()
    {
        std::string got;
        WindowReply r[8];
        for (WindowTaking taking : {WINDOW_ARRIVED, WINDOW_NO_PORT}) {
            const std::int32_t n = WindowTake(r, 8, taking, false);
            for (std::int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(r[i].tag, r[i].address);
                if (r[i].how == UART_REPLY_OK) {
                    EXPECT_EQ(WordOf(r[i].address), r[i].whole.data) << r[i].address;
                }
                got += r[i].how == UART_REPLY_OK ? "ok " : "failed ";
            }
        }
        return got;
    }

    // Passes until every read has an outcome, the clock moving as a poll's
    // time-out would.
    std::string AllOutcomes()
    {
        std::string got;
        for (int i = 0; i < 3 && WindowReads() > 0; ++i) {
            port().now += 5;
            got += Pass();
            if (WindowReads() > 0)
                port().now += static_cast<ULONGLONG>(WindowNextChangeMs());
        }
        return got;
    }
};

TEST_F(Window, AFaultFailsTheReadsTheLineNoLongerVouchesFor)
{
    const Bytes first = ReplyFor(0x10), second = ReplyFor(0x20), third = ReplyFor(0x30);
    Bytes stray = second, strayLast = third;
    stray.insert(stray.begin() + 9, 0x55);
    strayLast.insert(strayLast.begin() + 9, 0x55);
    const struct {
        const char *name;
        Bytes replies[3];
        const char *outcomes;
        bool quietAfter; // the line must go quiet before the next request
    } cases[] = {
        {"all whole", {first, second, third}, "ok ok ok ", false},
        // The agent says nothing to a read it refuses; the reply after shows it.
        {"the second refused", {first, {}, third}, "ok failed ok ", false},
        {"the second short of a byte",
         {first, Bytes(second.begin(), second.end() - 1), third},
         "ok failed failed ",
         true},
        {"a stray byte inside the second", {first, stray, third}, "ok failed failed ", true},
        {"the second for another address",
         {first, ReplyFor(0x99), third},
         "failed failed failed ",
         true},
        {"the first answered twice",
         {Cat(first, first), second, third},
         "failed failed failed ",
         true},
        // Nothing came behind the second to say otherwise: it is as a
        // single read's reply.
        {"the last never answered", {first, second, {}}, "ok ok failed ", true},
        {"the last cut short",
         {first, second, Bytes(third.begin(), third.end() - 1)},
         "ok failed failed ",
         true},
        // Its address in place, but a byte left over that no read will take.
        {"a stray byte inside the last", {first, second, strayLast}, "ok ok failed ", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const Bytes &b : c.replies)
            port().replies.push_back({1, b});
        SendReads();
        EXPECT_EQ(c.outcomes, AllOutcomes());
        std::uint64_t lastRound = 0;
        EXPECT_EQ(c.quietAfter, TimingQuietNeeded(&lastRound));
    }
}

TEST_F(Window, ALateReplyFailsWithoutAWaitOnceItsBoundHasPassed)
{
    port().replies.push_back({1, {}});
    ASSERT_TRUE(WindowAdd(1, MemoryCommand{UARTMEM_CMD_READ, 0x10, 0}));
    ASSERT_EQ(0, WindowSend());
    const std::int32_t due = WindowNextChangeMs(); // the bound, from when the request left
    EXPECT_GE(due, static_cast<std::int32_t>(UART_TIMEOUT_MS));
    EXPECT_LE(due, static_cast<std::int32_t>(UART_TIMEOUT_MS) + 3);
    WindowReply r[2];
    EXPECT_EQ(0, WindowTake(r, 2, WINDOW_ARRIVED, false));
    port().now += static_cast<ULONGLONG>(due);
    const ULONGLONG before = port().now;
    ASSERT_EQ(1, WindowTake(r, 2, WINDOW_ARRIVED, false));
    EXPECT_EQ(UART_REPLY_LATE, r[0].how);
    EXPECT_EQ(before, port().now) << "no read waited";
}

// The refused read's bound passes before the reply behind it, sent later,
// has come: it fails alone, and the read behind keeps its own bound.
TEST_F(Window, ARefusedReadsBoundPassingLeavesTheReadBehindItInFlight)
{
    port().replies.push_back({1, {}});
    ASSERT_TRUE(WindowAdd(1, MemoryCommand{UARTMEM_CMD_READ, 0x10, 0}));
    ASSERT_EQ(0, WindowSend());
    port().now += 900;
    port().replies.push_back({200, ReplyFor(0x20)});
    ASSERT_TRUE(WindowAdd(2, MemoryCommand{UARTMEM_CMD_READ, 0x20, 0}));
    ASSERT_EQ(0, WindowSend());
    port().now += static_cast<ULONGLONG>(WindowNextChangeMs());
    WindowReply r[2];
    ASSERT_EQ(1, WindowTake(r, 2, WINDOW_ARRIVED, false));
    EXPECT_EQ(0x10u, r[0].address);
    EXPECT_EQ(UART_REPLY_LATE, r[0].how);
    port().now += 200;
    ExpectOwnWordInStep(0x20);
}

// The refused read's bound passes while the reply behind it is part way in
// (a client's read sent just before the bound, or a server slow to look):
// those bytes may be the next reply's start or the rest of the refused
// read's own, so the whole 12 bytes decide, by their address, within the
// bound of the read behind. Here they are the next reply: the refused read
// fails alone.
TEST_F(Window, ARefusedReadsBoundPassingWithTheNextReplyPartWayInFailsItAlone)
{
    ASSERT_TRUE(WindowAdd(1, MemoryCommand{UARTMEM_CMD_READ, 0x10, 0}));
    ASSERT_EQ(0, WindowSend());
    const ULONGLONG bound = port().now + static_cast<ULONGLONG>(WindowNextChangeMs());
    port().now = bound - 10;
    ASSERT_TRUE(WindowAdd(2, MemoryCommand{UARTMEM_CMD_READ, 0x20, 0}));
    ASSERT_EQ(0, WindowSend());
    const Bytes reply = ReplyFor(0x20);
    port().arrive.push_back({bound - 1, Bytes(reply.begin(), reply.begin() + 5)});
    port().arrive.push_back({bound + 2, Bytes(reply.begin() + 5, reply.end())});
    port().now = bound;
    WindowReply r[2];
    EXPECT_EQ(0, WindowTake(r, 2, WINDOW_ARRIVED, false));
    EXPECT_GT(WindowNextChangeMs(), 2) << "waits within the bound of the read behind";
    port().now = bound + 2;
    ASSERT_EQ(2, WindowTake(r, 2, WINDOW_ARRIVED, false));
    EXPECT_EQ(0x10u, r[0].address);
    EXPECT_EQ(UART_REPLY_LATE, r[0].how);
    EXPECT_EQ(UART_REPLY_OK, r[1].how);
    EXPECT_EQ(WordOf(0x20), r[1].whole.data);
    std::uint64_t lastRound = 0;
    EXPECT_FALSE(TimingQuietNeeded(&lastRound));
}

// Two stray bytes ahead of 0x20002000's replies, behind a refused read of
// 0x20000000: two bytes on, 0x20002000's reply shows 0x20000000 in place,
// and the next such 12 bytes would pass for the answer to a later read of
// it, refused too, with a word that is no one's. Their code, part of
// another field, shows them out of step: all fail, the word held before
// them with them, and the line goes quiet.
TEST_F(Window, BytesOutOfStepThatShowALaterReadsAddressAreNotTakenForIt)
{
    WindowStart(WindowRules{8, true, true});
    constexpr std::uint32_t refused = 0x20000000, shifted = 0x20002000;
    for (ULONGLONG ms : {1, 1, 5, 1, 1})
        port().replies.push_back({ms, {}});
    port().replies[0].bytes = ReplyFor(0x10);
    port().replies[2].bytes = port().replies[3].bytes = ReplyFor(shifted);
    port().arrive.push_back({port().now + 3, Bytes(2, 0x55)});
    for (std::uint32_t a : {0x10u, refused, shifted, shifted, refused})
        ASSERT_TRUE(WindowAdd(a, MemoryCommand{UARTMEM_CMD_READ, a, 0}));
    ASSERT_EQ(0, WindowSend());
    EXPECT_EQ("failed failed failed failed failed ", AllOutcomes());
    std::uint64_t lastRound = 0;
    EXPECT_TRUE(TimingQuietNeeded(&lastRound));
}

// The bound passes with a reply short of a byte waiting, and the read
// behind is for the same address: its reply would make the short one whole
// with its own address in place. Taken for the oldest, the 12 bytes leave
// the next short, and both fail.
TEST_F(Window, ARepliesTailAtItsBoundIsNotTakenForTheNextOnesOfTheSameAddress)
{
    const Bytes reply = ReplyFor(0x10);
    port().replies.push_back({1, Bytes(reply.begin(), reply.end() - 1)});
    ASSERT_TRUE(WindowAdd(0x10, MemoryCommand{UARTMEM_CMD_READ, 0x10, 0}));
    ASSERT_EQ(0, WindowSend());
    const ULONGLONG bound = port().now + static_cast<ULONGLONG>(WindowNextChangeMs());
    port().now = bound - 10;
    port().replies.push_back({30, reply}); // after the bound
    ASSERT_TRUE(WindowAdd(0x10, MemoryCommand{UARTMEM_CMD_READ, 0x10, 0}));
    ASSERT_EQ(0, WindowSend());
    std::string got;
    for (int i = 0; i < 6 && WindowReads() > 0; ++i) {
        port().now += static_cast<ULONGLONG>(std::max(WindowNextChangeMs(), 1));
        got += Pass();
    }
    EXPECT_EQ("failed failed ", got);
}

// A neighbour's last reply, held for the reply behind it, which a refused
// read behind it never brings: it is handed on once the line has been quiet
// for its guard (a reply short of a byte, or with one too many, would have
// left bytes coming or waiting by then), not a refused read's bound later,
// past its own client's bound.
TEST_F(Window, AReplyHeldBeforeARefusedReadIsHandedOnOnceTheLineIsQuiet)
{
    AWordHeldBeforeARefusal(1);
    WindowReply r[2];
    EXPECT_EQ(0, WindowTake(r, 2, WINDOW_NO_PORT, false)) << "held: a read is behind it";
    const std::int32_t due = WindowNextChangeMs();
    EXPECT_GE(due, static_cast<std::int32_t>(UART_QUIET_MS) - 6);
    EXPECT_LE(due, static_cast<std::int32_t>(UART_QUIET_MS));
    port().now += static_cast<ULONGLONG>(due);
    ASSERT_EQ(1, WindowTake(r, 2, WINDOW_ARRIVED, true));
    EXPECT_EQ(UART_REPLY_OK, r[0].how);
    EXPECT_EQ(WordOf(0x10), r[0].whole.data);
    // A byte still to come after it keeps it held until the next reply shows.
    SetUp();
    AWordHeldBeforeARefusal(UART_QUIET_MS + 100);
    port().arrive.push_back({port().now + 1, Bytes{0x00}});
    port().now += UART_QUIET_MS + 10;
    EXPECT_EQ(0, WindowTake(r, 2, WINDOW_ARRIVED, true));
}

TEST_F(Window, AReplyIsHeldWhileAReadBehindItIsToComeAndHandedOnWhenNone)
{
    port().replies.push_back({1, ReplyFor(0x10)});
    ASSERT_TRUE(WindowAdd(1, MemoryCommand{UARTMEM_CMD_READ, 0x10, 0}));
    ASSERT_EQ(0, WindowSend());
    port().now += 5;
    WindowReply r[2];
    EXPECT_EQ(0, WindowTake(r, 2, WINDOW_ARRIVED, true));
    EXPECT_TRUE(WindowBusy());
    ASSERT_EQ(1, WindowTake(r, 2, WINDOW_NO_PORT, false));
    EXPECT_EQ(UART_REPLY_OK, r[0].how);
    EXPECT_FALSE(WindowBusy());
}

TEST_F(Window, WritesHoldTheirPlacesUntilTheLineHasCarriedThem)
{
    for (std::uint32_t a : {0x10u, 0x14u, 0x18u})
        ASSERT_TRUE(WindowAdd(0, MemoryCommand{UARTMEM_CMD_WRITE, a, 1}));
    EXPECT_EQ(0, WindowRoom());
    EXPECT_FALSE(WindowAdd(0, MemoryCommand{UARTMEM_CMD_READ, 0x10, 0}));
    ASSERT_EQ(0, WindowSend());
    EXPECT_EQ(0, WindowRoom()) << "36 bytes take 3 ms at 115200";
    EXPECT_GT(WindowNextChangeMs(), 0);
    port().now += 4;
    EXPECT_EQ(3, WindowRoom());
    EXPECT_EQ(-1, WindowNextChangeMs());
}

TEST_F(Window, BytesWithNothingInFlightAreNoOnesAndDiscarded)
{
    port().arrive.push_back({port().now, Bytes(5, 0x55)});
    WindowReply r[2];
    EXPECT_EQ(0, WindowTake(r, 2, WINDOW_ARRIVED, false));
    EXPECT_EQ(Bytes(5, 0x55), port().discarded);
}

} // namespace
