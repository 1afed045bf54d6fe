// Reads as on Windows, where a read waits for its whole count: one exchange
// asks for its reply alone, replies that came together are taken in one
// read of what the port's queue holds, and a line error that a read's look
// at the queue cleared still fails the call.
#include "serial/received.h"
#include "serial/timing.h"
#include "serial/window.h"
#include "unit/fixture.h"

#include <algorithm>
#include <initializer_list>

using fake::Bytes;
using fake::Step;

namespace {

constexpr std::uint32_t BASE = 0x4000;

std::uint32_t WordAt(std::int32_t i)
{
    return 0xFACE0000u + static_cast<std::uint32_t>(i);
}

// Read requests for n words from BASE, as they travel.
Bytes Requests(std::uint32_t n)
{
    Bytes b;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Bytes r = Record(UARTMEM_CMD_READ, BASE + 4 * i, 0);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

class QueueReads : public Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        CommSetReadsWhatHasCome(false);
        OpenPort();
    }
    // The target answers the next n reads of BASE, BASE + 4, ... one a
    // millisecond (about 115200 baud), the one at `bad` with line errors.
    void Answers(std::int32_t n, std::int32_t bad = -1, DWORD errors = 0)
    {
        port().replyGapMs = 1;
        for (std::int32_t i = 0; i < n; ++i)
            port().replies.push_back(
                {2, Record(0, BASE + 4u * static_cast<std::uint32_t>(i), WordAt(i)),
                 i == bad ? errors : 0});
    }
    // Reads a block of n words through the window, each checked.
    void ReadsBlock(std::int32_t n, std::int32_t window)
    {
        std::vector<std::uint32_t> values(static_cast<std::size_t>(n));
        EXPECT_EQ("",
                  Printed([&] { EXPECT_EQ(n, ReadMemoryBlock(BASE, values.data(), n, window)); }));
        for (std::int32_t i = 0; i < n; ++i)
            EXPECT_EQ(WordAt(i), values[static_cast<std::size_t>(i)]) << i;
    }
    long Calls(const char *name) const
    {
        return std::count(fake::state().calls.begin(), fake::state().calls.end(), name);
    }
};

// The port waits for a read's count, within the same bound; a single
// exchange makes the calls it always has, and asks for the bytes its reply
// still lacks.
TEST_F(QueueReads, OneExchangeAsksForWhatItsReplyLacks)
{
    ASSERT_TRUE(port().timeouts.has_value());
    EXPECT_EQ(0u, port().timeouts->ReadIntervalTimeout);
    EXPECT_EQ(0u, port().timeouts->ReadTotalTimeoutMultiplier);
    EXPECT_EQ(UART_TIMEOUT_MS, port().timeouts->ReadTotalTimeoutConstant);

    const Bytes reply = Record(0, BASE, 5);
    port().reads = {Step{Bytes(reply.begin(), reply.begin() + 5)},
                    Step{Bytes(reply.begin() + 5, reply.end())}};
    std::uint32_t value = 0;
    EXPECT_EQ(0, ReadMemory(BASE, &value));
    EXPECT_EQ(5u, value);
    EXPECT_EQ((std::vector<std::string>{"PurgeComm", "ClearCommError", "WriteFile", "ReadFile",
                                        "ReadFile", "ClearCommError"}),
              port().calls);
    EXPECT_EQ((std::vector<DWORD>{12, 7}), port().readCounts);

    // A block of one word has nothing behind it to look for.
    port().calls.clear();
    port().readCounts.clear();
    Answers(1);
    ReadsBlock(1, 8);
    EXPECT_EQ((std::vector<std::string>{"PurgeComm", "ClearCommError", "WriteFile", "ReadFile",
                                        "ClearCommError"}),
              port().calls);
    EXPECT_EQ((std::vector<DWORD>{12}), port().readCounts);
}

// The checks of a single exchange ask the port for its line errors alone:
// on POSIX the queue costs system calls of its own. On either read path.
TEST_F(QueueReads, AnExchangesChecksDontAskForTheQueue)
{
    for (const bool whatHasCome : {false, true}) {
        SCOPED_TRACE(whatHasCome);
        SetUp();
        CommSetReadsWhatHasCome(whatHasCome);
        OpenPort();
        port().queueAsked.clear();
        Answers(1);
        std::uint32_t value = 0;
        EXPECT_EQ(0, ReadMemory(BASE, &value));
        EXPECT_EQ((std::vector<bool>{false, false}), port().queueAsked);
    }
}

// A window's replies handed on together (an adapter's packet): the first
// read waits for the reply wanted, one look finds the rest, and one read
// takes them all.
TEST_F(QueueReads, RepliesThatCameTogetherCostOneLookAndOneRead)
{
    port().adapter = {8 * 12, 16};
    Answers(8);
    ReadsBlock(8, 8);
    EXPECT_EQ((std::vector<std::string>{"PurgeComm", "ClearCommError", "WriteFile", "ReadFile",
                                        "ClearCommError", "ReadFile", "ClearCommError"}),
              port().calls);
    EXPECT_EQ((std::vector<DWORD>{12, 7 * 12}), port().readCounts);
}

// Behind an adapter that hands replies on in packets of 62 bytes, a window
// of 8 learns the packet from three reads and their looks, then takes each
// packet in one read that asks for it and a look that checks it, and
// refills once for all its replies; on a line that brings replies one at a
// time, looks that find nothing are spaced out and no read asks for more
// than its reply lacks, so that a reply costs little more than its read and
// its request's write. Either way the block takes the line's time.
TEST_F(QueueReads, CallsAWordStayFew)
{
    struct Case {
        const char *line;
        fake::Adapter adapter;
        double mostCallsAWord;
        DWORD mostAsked; // by a read
    };
    for (const Case &c :
         {Case{"62-byte packets, 16 ms timer", {62, 16}, 0.75, 62}, Case{"direct", {}, 2.2, 12}}) {
        SCOPED_TRACE(c.line);
        SetUp();
        port().adapter = c.adapter;
        constexpr std::int32_t N = 512;
        Answers(N);
        const ULONGLONG start = port().now;
        ReadsBlock(N, 8);
        EXPECT_LE(port().now - start, N + 2 * c.adapter.latencyMs + 10);
        const long calls = Calls("ReadFile") + Calls("WriteFile") + Calls("ClearCommError");
        EXPECT_LE(static_cast<double>(calls) / N, c.mostCallsAWord);
        EXPECT_LE(*std::max_element(port().readCounts.begin(), port().readCounts.end()),
                  c.mostAsked);
        if (c.adapter.packetBytes > 0) {
            EXPECT_GE(*std::max_element(port().writeCounts.begin(), port().writeCounts.end()),
                      4u * 12)
                << "a packet's replies refilled in one write";
        }
    }
}

// Reads that ask for a packet hold no reply back beyond the line's own time
// when the packets stop coming as they did: the target pauses past the
// adapter's timer (which sends a short packet), or a reply loses a byte
// (the block then fails as soon as it did when reads asked only for what
// their reply lacked, and gives the same words).
TEST_F(QueueReads, ReadsThatAskForAPacketHoldNoReplyBack)
{
    constexpr std::int32_t N = 256, AT = 150;
    struct Case {
        const char *line;
        ULONGLONG pauseMs; // before the reply at AT
        bool shortReply;   // a byte of the reply at AT lost
    };
    for (const Case &c :
         {Case{"a pause past the timer", 40, false}, Case{"a pause of several timers", 100, false},
          Case{"a byte lost", 0, true}}) {
        SCOPED_TRACE(c.line);
        std::int32_t words[2];
        ULONGLONG took[2];
        for (const bool whatHasCome : {true, false}) {
            SetUp();
            CommSetReadsWhatHasCome(whatHasCome);
            OpenPort();
            port().adapter = {62, 16};
            Answers(N);
            port().replies[AT].afterMs += c.pauseMs;
            if (c.shortReply)
                port().replies[AT].bytes.pop_back();
            std::vector<std::uint32_t> values(N);
            const ULONGLONG start = port().now;
            Printed([&] { words[whatHasCome] = ReadMemoryBlock(BASE, values.data(), N, 8); });
            took[whatHasCome] = port().now - start;
            for (std::int32_t i = 0; i < words[whatHasCome]; ++i)
                ASSERT_EQ(WordAt(i), values[static_cast<std::size_t>(i)]) << i;
        }
        EXPECT_EQ(words[true], words[false]);
        EXPECT_EQ(c.shortReply ? AT : N, words[false]);
        EXPECT_LE(took[false], took[true] + 16) << "asking for packets waited longer";
    }
}

// A frame error that comes with replies a read's look took ahead: the look
// cleared it in the driver, and the call still fails, counting no word.
TEST_F(QueueReads, ALineErrorALookClearedFailsTheCall)
{
    port().adapter = {8 * 12, 16};
    Answers(8, 5, CE_FRAME);
    std::uint32_t values[8] = {};
    EXPECT_EQ("Uart Read Err\n",
              Printed([&] { EXPECT_EQ(0, ReadMemoryBlock(BASE, values, 8, 8)); }));
    EXPECT_EQ(UARTMEM_LINE_ERROR, GetLastResult(nullptr));
    // The look between the reads was the one to see it.
    const std::vector<std::string> between = {"ReadFile", "ClearCommError", "ReadFile"};
    EXPECT_NE(port().calls.end(), std::search(port().calls.begin(), port().calls.end(),
                                              between.begin(), between.end()));
}

// In the serial layer: an error a read's look cleared is the next check's
// to report, once; a settle before the next call's requests forgets it, as
// it does the driver's own.
TEST_F(QueueReads, AnErrorALookClearedIsReportedOnceOrSettled)
{
    for (const bool settle : {false, true}) {
        SCOPED_TRACE(settle);
        SetUp();
        port().adapter = {2 * 12, 16};
        Answers(2, 1, CE_FRAME);
        const Bytes two = Requests(2);
        ASSERT_EQ(0, UartSend(two.data(), static_cast<std::int32_t>(two.size())));
        std::uint32_t word = 0;
        ASSERT_EQ(UART_REPLY_OK, UartTakeReply(BASE, &word));
        ASSERT_EQ(1, UartRepliesWaiting()) << "the second reply taken ahead";
        ASSERT_EQ(0u, port().lineErrors) << "the look cleared the driver's error";
        if (settle) {
            EXPECT_EQ(0, UartSettle());
            EXPECT_EQ(UART_REPLY_OK, UartCheckLine());
        } else {
            EXPECT_EQ(UART_REPLY_LINE_ERROR, UartCheckLine());
            EXPECT_EQ(UART_REPLY_OK, UartCheckLine());
        }
    }
}

// serve's way: replies taken as they have arrived, after a look at the
// port, come in one read of all that look found.
TEST_F(QueueReads, RepliesArrivedAreTakenInOneRead)
{
    WindowStart(WindowRules{4, true, true});
    Answers(4);
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(WindowAdd(i, MemoryCommand{UARTMEM_CMD_READ, BASE + 4 * i, 0}));
    ASSERT_EQ(0, WindowSend());
    port().now += 10;
    port().calls.clear();
    WindowReply r[4];
    EXPECT_EQ(4, WindowTake(r, 4, WINDOW_ARRIVED, false));
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(WordAt(static_cast<std::int32_t>(i)), r[i].whole.data);
    EXPECT_EQ((std::vector<std::string>{"ClearCommError", "ReadFile", "ClearCommError"}),
              port().calls);
    EXPECT_EQ((std::vector<DWORD>{4 * 12}), port().readCounts);
}

// Which arrivals teach the serial layer an adapter's packet: three alike in
// a row, of whole USB packets with more due behind them. What a UART's
// runs bring, piled up or not, and what a host that fell behind finds (all
// that was due, whose asking for would drain the window before each
// refill) teach nothing; a look that finds anything but whole packets
// behind a packet read forgets it.
TEST(PacketsLearned, OnlyWholePacketsWithMoreDue)
{
    struct Arrival {
        std::int32_t came;
        bool moreDue = true;
    };
    struct Case {
        const char *arrivals;
        std::initializer_list<Arrival> seen;
        std::int32_t behind; // found behind the first packet read; -1: none
        std::int32_t packet;
    };
    for (const Case &c : {
             Case{"three FTDI packets", {{62}, {62}, {62}}, -1, 62},
             Case{"two only", {{62}, {62}}, -1, 0},
             Case{"three that differ", {{62}, {124}, {62}}, -1, 0},
             Case{"CP210x packets, twice as many at once", {{128}, {128}, {128}}, -1, 128},
             Case{"a UART's runs piled up", {{56}, {56}, {56}}, -1, 0},
             Case{"runs of 14 at once", {{14}, {14}, {14}}, -1, 0},
             Case{"a whole window at once, all that was due",
                  {{96, false}, {96, false}, {96, false}},
                  -1,
                  0},
             Case{"a short arrival between", {{62}, {62}, {20}, {62}}, -1, 0},
             Case{"whole packets behind a packet read", {{62}, {62}, {62}}, 62, 62},
             Case{"part of one behind a packet read", {{62}, {62}, {62}}, 14, 0},
         }) {
        SCOPED_TRACE(c.arrivals);
        ReceivedClosed();
        for (const Arrival &a : c.seen)
            ReceivedArrived(a.came, a.moreDue);
        if (c.behind >= 0)
            ReceivedPacketChecked(c.behind);
        EXPECT_EQ(c.packet, ReceivedPacket());
    }
    ReceivedClosed();
}

} // namespace
