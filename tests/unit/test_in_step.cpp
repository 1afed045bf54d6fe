// Staying in step on a noisy line: stray bytes, late and doubled replies,
// torn writes, and each record's one bound. The fake here is a line with a
// clock: replies come a set time after their request.
#include "unit/fixture.h"

using fake::Arrival;
using fake::Bytes;
using fake::Reply;
using fake::Step;

namespace {

const Bytes BANNER = {'\r', '\n', 'b', 'o', 'o', 't', '\r', '\n'};

Bytes Answer(std::uint32_t address, std::uint32_t data)
{
    return Record(0, address, data);
}

Bytes Cat(const Bytes &a, const Bytes &b)
{
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

class InStep : public Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        OpenPort();
    }
    // "rc value" of a read of address, with the line it printed, if any.
    std::string Read(std::uint32_t address)
    {
        std::uint32_t value = 0xDEADBEEF;
        std::int32_t rc = 0;
        const std::string printed = Printed([&] { rc = ReadMemory(address, &value); });
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d %08x", static_cast<int>(rc),
                      static_cast<unsigned>(value));
        return printed + buf;
    }
};

// Each way a line can disturb a read, then the reads that follow: never a
// stale word taken for an answer.
struct Noise {
    const char *name;
    Bytes waiting;                  // already in the input queue
    std::deque<Reply> replies;      // the target's answers to the reads, in turn
    std::deque<Arrival> arrive;     // bytes at set times (the clock starts at START_MS)
    std::vector<std::string> reads; // each read of 0x10: its line and result
};
void PrintTo(const Noise &n, std::ostream *os)
{
    *os << n.name;
}

class NoisyLine : public InStep, public ::testing::WithParamInterface<Noise> {};

TEST_P(NoisyLine, NoStaleReplyIsTakenForAnAnswer)
{
    const Noise &n = GetParam();
    port().replies = n.replies;
    port().arrive = n.arrive;
    if (!n.waiting.empty())
        port().arrive.push_back({port().now, n.waiting});
    std::vector<std::string> got;
    for (std::size_t i = 0; i < n.reads.size(); ++i)
        got.push_back(Read(0x10));
    EXPECT_EQ(n.reads, got);
}

const ULONGLONG T0 = fake::START_MS;

INSTANTIATE_TEST_SUITE_P(
    Faults, NoisyLine,
    ::testing::Values(
        // A reset banner between two exchanges is discarded before the request.
        Noise{"BannerWaiting", BANNER, {{5, Answer(0x10, 42)}}, {}, {"0 0000002a"}},
        // A reply 1.2 s late fails its read; the next read, answered slowly,
        // lets it pass first.
        Noise{"LateReply",
              {},
              {{1200, Answer(0x10, 1)}, {300, Answer(0x10, 2)}},
              {},
              {"Uart Read Err\n-1 deadbeef", "0 00000002"}},
        // A reply for another address and then the right one: the right one
        // must not answer the next read.
        Noise{"DoubledReply",
              {},
              {{5, Cat(Answer(0x11, 9), Answer(0x10, 1))}, {5, Answer(0x10, 2)}},
              {},
              {"Memory Miss\n-1 deadbeef", "0 00000002"}},
        // A reply that stray bytes got ahead of: the read misses at once, and
        // its reply, still on its way, must not answer the next read.
        Noise{"StraysAheadOfASlowReply",
              {},
              {{600, Answer(0x10, 1)}, {5, Answer(0x10, 2)}},
              {{T0 + 1, Bytes(12, 0xEE)}},
              {"Memory Miss\n-1 deadbeef", "0 00000002"}},
        // The same, its second half 100 ms behind, before the next answer.
        Noise{"DoubledReplyLater",
              {},
              {{5, Answer(0x11, 9)}, {200, Answer(0x10, 2)}},
              {{T0 + 100, Answer(0x10, 1)}},
              {"Memory Miss\n-1 deadbeef", "0 00000002"}},
        // A banner just before the reply shifts it: that read misses, and
        // the rest of the reply is let pass.
        Noise{"BannerBeforeTheReply",
              {},
              {{5, Cat(BANNER, Answer(0x10, 1))}, {5, Answer(0x10, 2)}},
              {},
              {"Memory Miss\n-1 deadbeef", "0 00000002"}},
        // Eight stray bytes: the old reply's data would be compared as the
        // address, and the pointer table's code word taken as its value.
        Noise{"StrayBytesInFlight",
              {},
              {{5, Cat(Bytes(8, 0x5A), Answer(0x10, 1))}, {5, Answer(0x10, 2)}},
              {},
              {"Memory Miss\n-1 deadbeef", "0 00000002"}},
        // A reply short of a byte fails its own read only.
        Noise{"ShortReply",
              {},
              {{5, Bytes(11, 0x10)}, {5, Answer(0x10, 2)}},
              {},
              {"Uart Read Err\n-1 deadbeef", "0 00000002"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InStep, TheQuietGuardWaitsOnlyAfterAFailure)
{
    port().replies = {{5, Answer(0x10, 1)}, {5, Answer(0x10, 2)}};
    EXPECT_EQ("0 00000001", Read(0x10));
    EXPECT_EQ("0 00000002", Read(0x10));
    EXPECT_EQ(0, std::count(port().calls.begin(), port().calls.end(), "Sleep"));
    EXPECT_LT(port().now - T0, 20u);
}

TEST_F(InStep, TheQuietGuardIsBoundedOnALineThatChatters)
{
    for (ULONGLONG t = 0; t < 10000; t += 100)
        port().arrive.push_back({T0 + t, Bytes{0x55}});
    EXPECT_EQ("Uart Read Err\n-1 deadbeef", Read(0x10));
    const ULONGLONG failed = port().now;
    port().writeCounts.clear();
    Read(0x10);
    // The second request went out once the guard gave up.
    ASSERT_EQ(1u, port().writeCounts.size());
    EXPECT_GE(port().readEnds.back() - failed, UART_QUIET_LIMIT_MS);
    EXPECT_LE(port().readEnds.back() - failed,
              UART_QUIET_MS + UART_QUIET_LIMIT_MS + UART_TIMEOUT_MS + 20);
}

TEST_F(InStep, TheGuardOutlastsAReopen)
{
    // Stray bytes make the read miss at once, its reply still on the way.
    port().arrive = {{T0 + 1, Bytes(12, 0xEE)}};
    port().replies = {{700, Answer(0x10, 1)}, {5, Answer(0x10, 2)}};
    EXPECT_EQ("Memory Miss\n-1 deadbeef", Read(0x10));
    CloseConnection();
    ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
    EXPECT_EQ("0 00000002", Read(0x10));
}

// Each record, either way, moves whole within one second of its start.
TEST_F(InStep, ATricklingReplyFailsAtItsBound)
{
    for (int i = 0; i < 12; ++i)
        port().reads.push_back(Step{{std::uint8_t(i)}, MAXDWORD, true, 31, 300});
    const ULONGLONG start = port().now;
    EXPECT_EQ("Uart Read Err\n-1 deadbeef", Read(0x10));
    EXPECT_LE(port().now - start, UART_TIMEOUT_MS + 20);
    // The calls after the first are bounded by what is left of the second.
    ASSERT_TRUE(port().timeouts.has_value());
    EXPECT_LT(port().timeouts->ReadTotalTimeoutConstant, UART_TIMEOUT_MS);
}

TEST_F(InStep, AStalledWriteFailsAtItsBound)
{
    for (int i = 0; i < 6; ++i)
        port().writes.push_back(Step{{}, 2, true, 31, 300});
    const ULONGLONG start = port().now;
    EXPECT_EQ("Uart Write Err\n", Printed([] { EXPECT_EQ(-1, WriteMemory(0x10, 1)); }));
    EXPECT_LE(port().now - start, UART_TIMEOUT_MS + 20);
}

TEST_F(InStep, AReadBehindABurstOfWritesWaitsForTheLineToCarryThem)
{
    // 1000 writes: 12,000 bytes, 1.04 s at 115200 baud, all still queued.
    for (std::uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(0, WriteMemory(4 * i, i));
    port().replies = {{1100, Answer(0x10, 7)}};
    port().calls.clear();
    EXPECT_EQ("0 00000007", Read(0x10));
    // Its second was set to start once the burst and its request had left.
    EXPECT_GT(port().timeouts->ReadTotalTimeoutConstant, 2000u);
    EXPECT_LT(port().timeouts->ReadTotalTimeoutConstant, 2100u);
}

TEST_F(InStep, TheUsualReadSetsNoBound)
{
    port().replies = {{5, Answer(0x10, 1)}, {5, Answer(0x10, 2)}};
    EXPECT_EQ("0 00000001", Read(0x10));
    EXPECT_EQ("0 00000002", Read(0x10));
    EXPECT_EQ(0, std::count(port().calls.begin(), port().calls.end(), "SetCommTimeouts"));
}

// A record torn by a failed write is completed before anything else goes.
TEST_F(InStep, ATornRecordIsCompletedBeforeTheNextOne)
{
    port().writes = {Step{{}, 8}, Step{{}, 0}};
    EXPECT_EQ("Uart Write Err\n", Printed([] { EXPECT_EQ(-1, WriteMemory(0x10, 1)); }));
    EXPECT_EQ(8u, port().written.size());
    port().writeCounts.clear();
    EXPECT_EQ(0, WriteMemory(0x20, 2));
    EXPECT_EQ(Cat(Record(UARTMEM_CMD_WRITE, 0x10, 1), Record(UARTMEM_CMD_WRITE, 0x20, 2)),
              port().written);
    EXPECT_EQ((std::vector<DWORD>{4, 12}), port().writeCounts);
}

TEST_F(InStep, ATornRecordThatStillCantGoHoldsBackTheNext)
{
    port().writes = {Step{{}, 8}, Step{{}, 0}, Step{{}, 1}, Step{{}, 0}};
    WriteMemory(0x10, 1);
    EXPECT_EQ("Uart Write Err\n", Printed([] { EXPECT_EQ(-1, WriteMemory(0x20, 2)); }));
    EXPECT_EQ(9u, port().written.size()) << "nothing of the second record";
    EXPECT_EQ(0, WriteMemory(0x20, 2));
    EXPECT_EQ(Cat(Record(UARTMEM_CMD_WRITE, 0x10, 1), Record(UARTMEM_CMD_WRITE, 0x20, 2)),
              port().written);
}

TEST_F(InStep, ClosingCompletesATornRecord)
{
    port().writes = {Step{{}, 5}, Step{{}, 0}};
    WriteMemory(0x10, 1);
    port().calls.clear();
    EXPECT_NE(0, CloseConnection());
    EXPECT_EQ(Record(UARTMEM_CMD_WRITE, 0x10, 1), port().written);
    EXPECT_EQ((std::vector<std::string>{"WriteFile", "CloseHandle"}), port().calls);
}

TEST_F(InStep, ATornReadRequestsAnswerIsLetPass)
{
    // The request goes out in full with the next read's, and is answered.
    port().writes = {Step{{}, 5}, Step{{}, 0}};
    port().replies = {{5, Answer(0x10, 1)}, {5, Answer(0x10, 2)}};
    EXPECT_EQ("Uart Write Err\n-1 deadbeef", Read(0x10));
    EXPECT_EQ("0 00000002", Read(0x10));
    EXPECT_EQ(Cat(Record(UARTMEM_CMD_READ, 0x10, 0), Record(UARTMEM_CMD_READ, 0x10, 0)),
              port().written);
}

TEST_F(InStep, ATornReadRequestsSlowAnswerIsLetPassToo)
{
    // A target that takes most of a second to answer the completed request.
    port().writes = {Step{{}, 5}, Step{{}, 0}};
    port().replies = {{900, Answer(0x10, 1)}, {5, Answer(0x10, 2)}};
    EXPECT_EQ("Uart Write Err\n-1 deadbeef", Read(0x10));
    EXPECT_EQ("0 00000002", Read(0x10));
}

TEST_F(InStep, ARequestLeftInFlightByABlockIsLetPassEvenWhenItsAnswerIsSlow)
{
    // The block's second request fails at once (the port takes the first
    // of the two sent together); the first one's reply, for the same address
    // as the next read's, takes most of a second.
    port().writes = {Step{{}, 12}, Step{{}, 0, false}};
    port().replies = {{900, Answer(0x10, 1)}, {5, Answer(0x10, 2)}};
    std::uint32_t values[2] = {};
    EXPECT_EQ("Uart Write Err\n",
              Printed([&] { EXPECT_EQ(0, ReadMemoryBlock(0x10, values, 2, 2)); }));
    CloseConnection();
    ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
    EXPECT_EQ("0 00000002", Read(0x10));
}

TEST_F(InStep, AFailedTransferClearsTheLineError)
{
    // With fAbortOnError left on by another program, every later call would fail.
    port().reads = {Step{{}, 0, false, 1165}};
    EXPECT_EQ("Uart Read Err\n-1 deadbeef", Read(0x10));
    EXPECT_EQ("ClearCommError", port().calls.back());
}

} // namespace

// A host that died part way through a record leaves its bytes with the
// target, which drops them after its gap of quiet; one killed in the middle
// of a block leaves records queued that go on reaching the target, and their
// replies coming back, for a while after. An open's first record goes only
// once the line has been quiet for the gap and a margin, and no later one
// waits; a line that never goes quiet holds it two seconds at most.
TEST_F(Library, TheFirstRecordAfterAnOpenWaitsForAQuietLine)
{
    const DWORD quiet = UARTMEM_GAP_MS(115200) + UART_GAP_MARGIN_MS;
    ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
    const ULONGLONG opened = port().now;
    port().calls.clear();
    EXPECT_EQ(0, WriteMemory(0x10, 1));
    EXPECT_EQ(0, WriteMemory(0x14, 2));
    EXPECT_EQ((std::vector<std::string>{"Sleep", "ClearCommError", "WriteFile", "WriteFile"}),
              port().calls);
    EXPECT_GE(port().now - opened, quiet);

    // An open whose first record comes later anyway only looks.
    ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
    port().now += quiet;
    port().calls.clear();
    EXPECT_EQ(0, WriteMemory(0x10, 1));
    EXPECT_EQ((std::vector<std::string>{"ClearCommError", "WriteFile"}), port().calls);
}

// Replies to a dead host's reads (for this very address, so a stale one
// would pass for an answer) keep coming for a while after the open.
struct AfterADeadHost {
    const char *name;
    ULONGLONG staleForMs;
    ULONGLONG everyMs;
    ULONGLONG firstRecordFrom, firstRecordBy; // after the open
};
void PrintTo(const AfterADeadHost &c, std::ostream *os)
{
    *os << c.name;
}

class DeadHost : public Library, public ::testing::WithParamInterface<AfterADeadHost> {};

TEST_P(DeadHost, TheFirstRecordWaitsTillTheyStopOrTwoSeconds)
{
    const AfterADeadHost &c = GetParam();
    EXPECT_EQ("", Printed([] { EXPECT_EQ(0, OpenConnection(nullptr, "COM3")); }));
    const ULONGLONG opened = port().now;
    for (ULONGLONG at = 0; at <= c.staleForMs; at += c.everyMs)
        port().arrive.push_back(
            {opened + at, Record(UARTMEM_CMD_READ, 0x10, static_cast<std::uint32_t>(at))});
    if (c.staleForMs < UART_FIRST_QUIET_LIMIT_MS) {
        // A read first: what its own settling discards must not hide them.
        port().replies = {{1, Answer(0x10, 0x600DF00D)}};
        std::uint32_t value = 0;
        EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(0x10, &value)); }));
        EXPECT_EQ(0x600DF00Du, value);
    } else {
        EXPECT_EQ("", Printed([] { EXPECT_EQ(0, WriteMemory(0x14, 7)); }));
    }
    EXPECT_GE(port().now - opened, c.firstRecordFrom);
    EXPECT_LE(port().now - opened, c.firstRecordBy);
}

const ULONGLONG QUIET = UARTMEM_GAP_MS(115200) + UART_GAP_MARGIN_MS;

// Replies to a dead host's reads that come after the first record went,
// ahead of its own reply: passed over, until the open's first reply is
// taken; from then on a reply for another address is a miss again.
TEST_F(Library, RepliesToADeadHostAheadOfTheFirstReplyArePassedOver)
{
    ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
    const ULONGLONG opened = port().now;
    port().arrive = {{opened + QUIET + 10, Record(UARTMEM_CMD_READ, 0x20000000u, 1)},
                     {opened + QUIET + 90, Record(UARTMEM_CMD_READ, 0x20000004u, 2)}};
    port().replies = {{200, Answer(0x10, 0x600DF00D)}, {50, Answer(0x10, 3)}};
    std::uint32_t value = 0;
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(0x10, &value)); }));
    EXPECT_EQ(0x600DF00Du, value);
    port().arrive = {{port().now + 10, Record(UARTMEM_CMD_READ, 0x20000008u, 4)}};
    EXPECT_EQ("Memory Miss\n", Printed([&] { EXPECT_NE(0, ReadMemory(0x10, &value)); }));
}

// While they keep coming, the first reply's bound runs from the last of
// them, two seconds more at most.
TEST_F(Library, ADeadHostsQueueHoldsTheFirstReplyTwoSecondsMoreAtMost)
{
    for (const ULONGLONG staleForMs : {1500ull, 10000ull}) {
        SCOPED_TRACE(staleForMs);
        SetUp();
        ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
        const ULONGLONG opened = port().now;
        for (ULONGLONG at = QUIET + 10; at <= QUIET + staleForMs; at += 100)
            port().arrive.push_back({opened + at, Record(UARTMEM_CMD_READ, 0x20000000u,
                                                         static_cast<std::uint32_t>(at))});
        port().replies = {{staleForMs + 100, Answer(0x10, 0x600DF00D)}};
        std::uint32_t value = 0;
        const std::string printed = Printed([&] { (void)ReadMemory(0x10, &value); });
        if (staleForMs < UART_FIRST_QUIET_LIMIT_MS) {
            EXPECT_EQ("", printed);
            EXPECT_EQ(0x600DF00Du, value);
        } else {
            // Replies came, none for the address asked: out of step.
            EXPECT_EQ("Memory Miss\n", printed);
            EXPECT_LE(port().now - opened,
                      QUIET + UART_TIMEOUT_MS + UART_FIRST_QUIET_LIMIT_MS + 50);
        }
    }
}

// A target that answers the open's first read for another address still
// shows as one that misses, once the bound has gone by with no reply of ours.
TEST_F(Library, AFirstReadAnsweredForAnotherAddressIsAMiss)
{
    ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
    port().replies = {{50, Answer(0x14, 0x600DF00D)}};
    std::uint32_t value = 7;
    EXPECT_EQ("Memory Miss\n", Printed([&] { EXPECT_NE(0, ReadMemory(0x10, &value)); }));
    EXPECT_EQ(7u, value);
}

const ULONGLONG DRAIN = UART_QUIET_MS;

INSTANTIATE_TEST_SUITE_P(
    Library, DeadHost,
    ::testing::Values(AfterADeadHost{"RepliesDrainFirst", 400, 1, 400 + DRAIN, 400 + DRAIN + QUIET},
                      // A load's reads come between runs of writes: further apart than the
                      // agent's gap, so quiet for that long doesn't mean it has drained.
                      AfterADeadHost{"RepliesFarApart", 500, 70, 490 + DRAIN, 490 + DRAIN + QUIET},
                      AfterADeadHost{"OneStrayReply", 0, 1, QUIET + DRAIN, 2 * QUIET + DRAIN},
                      AfterADeadHost{"ALineThatNeverGoesQuiet", 5000, 5, UART_FIRST_QUIET_LIMIT_MS,
                                     UART_FIRST_QUIET_LIMIT_MS + QUIET}),
    [](const ::testing::TestParamInfo<AfterADeadHost> &info) {
        return std::string(info.param.name);
    });
