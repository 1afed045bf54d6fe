// ReadMemoryBlock and WriteMemoryBlock: the window, words in order, failures
// part way, and the call after them in step.
#include "serial/window.h"
#include "unit/fixture.h"

#include <algorithm>
#include <vector>

using fake::Bytes;
using fake::Reply;
using fake::Step;

namespace {

constexpr std::uint32_t BASE = 0x2000;

std::uint32_t WordAt(std::int32_t i)
{
    return 0xC0DE0000u + static_cast<std::uint32_t>(i);
}

class Block : public Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        OpenPort();
    }
    // The target answers the next n reads of BASE, BASE + 4, ... at once.
    void Answers(std::int32_t n, std::int32_t from = 0)
    {
        for (std::int32_t i = from; i < from + n; ++i)
            port().replies.push_back({1, Record(0, BASE + 4u * i, WordAt(i))});
    }
    // The most read requests the port had at once without their replies.
    int MostInFlight() const
    {
        return MostAwaited([](std::size_t w) { return fake::state().writeCounts[w] / 12; });
    }
    // The most replies the port had been asked for at once and not yet given,
    // `requests(i)` asked by the i-th WriteFile.
    template <typename F> static int MostAwaited(F requests)
    {
        int asked = 0, most = 0;
        DWORD bytes = 0;
        std::size_t w = 0, r = 0;
        for (const std::string &c : fake::state().calls) {
            if (c == "WriteFile")
                asked += static_cast<int>(requests(w++));
            else if (c == "ReadFile")
                bytes += fake::state().readMoved[r++];
            most = std::max(most, asked - static_cast<int>(bytes / 12));
        }
        return most;
    }
};

class Windows : public Block, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(Windows, EveryWordLandsInOrderWithinTheWindow)
{
    const std::int32_t window = GetParam();
    Answers(10);
    std::uint32_t values[10] = {};
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(10, ReadMemoryBlock(BASE, values, 10, window)); }));
    for (std::int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(WordAt(i), values[i]) << i;
    EXPECT_EQ(std::min(window, 10), MostInFlight());
}

// Out of order, repeated, at both ends of the address space.
TEST_P(Windows, AListIsReadInTheOrderGiven)
{
    const std::int32_t window = GetParam();
    const std::uint32_t addresses[] = {0x40, 0x8, 0xFFFFFFFC, 0x0, 0x40, 0x1236, 0x20, 0x10};
    constexpr std::int32_t N = sizeof addresses / sizeof addresses[0];
    for (std::int32_t i = 0; i < N; ++i)
        port().replies.push_back({1, Record(0, addresses[i], WordAt(i))});
    std::uint32_t values[N] = {};
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(N, ReadMemoryList(addresses, values, N, window)); }));
    for (std::int32_t i = 0; i < N; ++i)
        EXPECT_EQ(WordAt(i), values[i]) << i;
    EXPECT_EQ(std::vector<std::uint32_t>(addresses, addresses + N), port().requestAddress);
    EXPECT_EQ(std::min(window, N), MostInFlight());
}

INSTANTIATE_TEST_SUITE_P(Sizes, Windows, ::testing::Values(1, 2, 4, 16));

// A failure at the fourth word: its one line, the count before it, the
// words after that untouched, and the next read in step. With requests in
// flight, a reply that never comes shows as a miss (the next word's reply
// comes in its place). The third word is dropped too, at any window: a
// third reply short of a byte, or with a stray byte inside, would only show
// in the fourth.
struct PartWay {
    const char *name;
    Bytes fourth; // the target's reply to the fourth request
    std::int32_t count, window;
    const char *printed;
    std::int32_t stored;
};
void PrintTo(const PartWay &p, std::ostream *os)
{
    *os << p.name;
}

class Failures : public Block, public ::testing::WithParamInterface<PartWay> {
protected:
    // Reads p.count words from BASE on, by read(values, count, window),
    // through the fourth's fault.
    template <typename Read> void FailPartWay(Read read);
};

template <typename Read> void Failures::FailPartWay(Read read)
{
    const PartWay &p = GetParam();
    Answers(3);
    port().replies.push_back({1, p.fourth});
    Answers(p.count - 4, 4);
    std::uint32_t values[8];
    std::fill(values, values + 8, 0xDEADBEEF);
    EXPECT_EQ(p.printed, Printed([&] { EXPECT_EQ(p.stored, read(values, p.count, p.window)); }));
    for (int i = 0; i < p.stored; ++i)
        EXPECT_EQ(WordAt(i), values[i]);
    for (int i = p.stored; i < 8; ++i)
        EXPECT_EQ(0xDEADBEEFu, values[i]);
    // The replies still outstanding must not answer the next read.
    fake::state().replies = {{1, Record(0, BASE, 77)}};
    std::uint32_t value = 0;
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(BASE, &value)); }));
    EXPECT_EQ(77u, value);
}

TEST_P(Failures, GiveTheCountBeforeAndLeaveTheRest)
{
    FailPartWay([](std::uint32_t *values, std::int32_t count, std::int32_t window) {
        return ReadMemoryBlock(BASE, values, count, window);
    });
}

TEST_P(Failures, AListCountsAsABlockDoes)
{
    FailPartWay([](std::uint32_t *values, std::int32_t count, std::int32_t window) {
        std::uint32_t addresses[8];
        for (std::uint32_t i = 0; i < 8; ++i)
            addresses[i] = BASE + 4 * i;
        return ReadMemoryList(addresses, values, count, window);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Fourth, Failures,
    ::testing::Values(PartWay{"Miss", Record(0, 0x99, 1), 8, 4, "Memory Miss\n", 2},
                      PartWay{"SilentWithMoreInFlight", {}, 8, 4, "Memory Miss\n", 2},
                      PartWay{"ShortWithMoreInFlight", Bytes(11, 0), 8, 4, "Memory Miss\n", 2},
                      PartWay{"SilentLast", {}, 4, 4, "Uart Read Err\n", 2},
                      PartWay{"ShortLast", Bytes(11, 0), 4, 4, "Uart Read Err\n", 2},
                      PartWay{"MissOneAtATime", Record(0, 0x99, 1), 8, 1, "Memory Miss\n", 2},
                      PartWay{"SilentOneAtATime", {}, 8, 1, "Uart Read Err\n", 2}),
    [](const auto &info) { return std::string(info.param.name); });

// A misframed third reply with its address right: without the hold, the
// third word would come back wrong (a byte of the fourth reply in it, or a
// stray byte in its data) and be counted; the fourth shows the slip.
TEST_F(Block, AMisframedReplyIsNeverTakenForAWord)
{
    const Bytes third = Record(0, BASE + 8, WordAt(2));
    Bytes stray = third;
    stray.insert(stray.begin() + 9, 0x55);
    const struct {
        const char *name;
        Bytes bytes;
        std::int32_t window;
    } cases[] = {
        {"short, in flight", Bytes(third.begin(), third.end() - 1), 4},
        {"a stray byte inside, in flight", stray, 4},
        {"a stray byte inside, one at a time", stray, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Answers(2);
        port().replies.push_back({1, c.bytes});
        Answers(5, 3);
        std::uint32_t values[8];
        std::fill(values, values + 8, 0xDEADBEEF);
        EXPECT_EQ("Memory Miss\n",
                  Printed([&] { EXPECT_EQ(2, ReadMemoryBlock(BASE, values, 8, c.window)); }));
        EXPECT_EQ(0xDEADBEEFu, values[2]);
    }
}

// A reply whose bytes are all alike shows its address in place even when
// the reply before it came a byte short and it is read a byte out of step;
// so it vouches for nothing, and the words held wait for a reply that can.
// (Found by fuzz_library: the first word came back with its top byte taken
// from the second reply.)
TEST_F(Block, AReplyASlipWouldLeaveInPlaceVouchesForNothing)
{
    constexpr std::uint32_t ALIKE = 0x18181818; // as address and as word
    const Bytes first = Record(0, BASE, WordAt(0));
    const Bytes shortFirst(first.begin(), first.end() - 1);
    const struct {
        const char *name;
        std::vector<std::uint32_t> addresses;
        Bytes firstReply;
        const char *printed;
        std::int32_t stored;
    } cases[] = {
        {"short before it, its own reply last", {BASE, ALIKE}, shortFirst, "Uart Read Err\n", 0},
        {"short before it, one behind it",
         {BASE, ALIKE, BASE + 4},
         shortFirst,
         "Uart Read Err\n",
         0},
        {"all whole, one behind it", {BASE, ALIKE, BASE + 4}, first, "", 3},
        {"all whole, its own reply last", {BASE, ALIKE}, first, "", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        port().replies.push_back({1, c.firstReply});
        for (std::size_t i = 1; i < c.addresses.size(); ++i)
            port().replies.push_back(
                {1, Record(0, c.addresses[i], c.addresses[i] == ALIKE ? ALIKE : WordAt(1))});
        const auto n = static_cast<std::int32_t>(c.addresses.size());
        std::uint32_t values[3] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
        EXPECT_EQ(c.printed, Printed([&] {
                      EXPECT_EQ(c.stored, ReadMemoryList(c.addresses.data(), values, n, 4));
                  }));
        EXPECT_EQ(c.stored > 0 ? WordAt(0) : 0xDEADBEEFu, values[0]);
    }
}

// Replies that each vouch for nothing, more of them than the engine keeps
// (address 0's reply is zeros up to its word): the words still land, as a
// call's last reply does, with nothing in flight behind them.
TEST_F(Block, ManyRepliesThatVouchForNothingStillLand)
{
    constexpr std::int32_t N = 2 * WINDOW_LIMIT + 100;
    std::vector<std::uint32_t> addresses(N, 0), values(N, 0xDEADBEEF);
    for (std::int32_t i = 0; i < N; ++i)
        port().replies.push_back({0, Record(0, 0, WordAt(i))});
    EXPECT_EQ(
        "", Printed([&] { EXPECT_EQ(N, ReadMemoryList(addresses.data(), values.data(), N, 8)); }));
    for (std::int32_t i = 0; i < N; ++i)
        ASSERT_EQ(WordAt(i), values[static_cast<std::size_t>(i)]) << i;
}

TEST_F(Block, BadArgumentsSendNothing)
{
    std::uint32_t values[2] = {};
    const struct {
        std::uint32_t address;
        std::uint32_t *values;
        std::int32_t count, window;
        bool badWrite; // without the window, still a bad write
    } cases[] = {
        {BASE, nullptr, 1, 1, true},  {BASE, values, -1, 1, true},      {BASE, values, 2, 0, false},
        {BASE, values, 2, -5, false}, {0xFFFFFFFC, values, 2, 1, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ("Uart Read Err\n", Printed([&] {
                      EXPECT_EQ(-1, ReadMemoryBlock(c.address, c.values, c.count, c.window));
                  }));
        if (c.badWrite) {
            EXPECT_EQ("Uart Write Err\n", Printed([&] {
                          EXPECT_EQ(-1, WriteMemoryBlock(c.address, c.values, c.count));
                      }));
        }
    }
    EXPECT_TRUE(port().calls.empty());
    EXPECT_EQ(1, WriteMemoryBlock(0xFFFFFFFC, values, 1)) << "the last word is in range";
    port().calls.clear();
    EXPECT_EQ(0, ReadMemoryBlock(BASE, nullptr, 0, 1));
    EXPECT_EQ(0, WriteMemoryBlock(BASE, nullptr, 0));
    EXPECT_TRUE(port().calls.empty());
}

TEST_F(Block, AListWithBadArgumentsSendsNothing)
{
    const std::uint32_t addresses[2] = {BASE, BASE + 8};
    std::uint32_t values[2] = {};
    const struct {
        const std::uint32_t *addresses;
        std::uint32_t *values;
        std::int32_t count, window;
    } cases[] = {{nullptr, values, 1, 1},
                 {addresses, nullptr, 1, 1},
                 {addresses, values, -1, 1},
                 {addresses, values, 2, 0}};
    for (const auto &c : cases)
        EXPECT_EQ("Uart Read Err\n", Printed([&] {
                      EXPECT_EQ(-1, ReadMemoryList(c.addresses, c.values, c.count, c.window));
                  }));
    EXPECT_EQ(0, ReadMemoryList(nullptr, nullptr, 0, 1));
    EXPECT_TRUE(port().calls.empty());
}

TEST_F(Block, WritesGoManyRecordsACall)
{
    std::uint32_t values[100];
    for (int i = 0; i < 100; ++i)
        values[i] = WordAt(i);
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(100, WriteMemoryBlock(BASE, values, 100)); }));
    Bytes expected;
    for (int i = 0; i < 100; ++i) {
        const Bytes r = Record(UARTMEM_CMD_WRITE, BASE + 4u * i, WordAt(i));
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(expected, port().written);
    EXPECT_EQ((std::vector<DWORD>{64 * 12, 36 * 12}), port().writeCounts);
}

TEST_F(Block, AWriteFailingPartWayCountsTheWholeRecordsAndCompletesTheTorn)
{
    port().writes = {Step{{}, 5 * 12 + 4}, Step{{}, 0}};
    std::uint32_t values[10];
    for (int i = 0; i < 10; ++i)
        values[i] = WordAt(i);
    EXPECT_EQ("Uart Write Err\n",
              Printed([&] { EXPECT_EQ(5, WriteMemoryBlock(BASE, values, 10)); }));
    EXPECT_EQ(0, WriteMemory(0x10, 1));
    ASSERT_EQ(7u * 12, port().written.size());
    EXPECT_EQ(Record(UARTMEM_CMD_WRITE, BASE + 20, WordAt(5)),
              Bytes(port().written.begin() + 60, port().written.begin() + 72));
    EXPECT_EQ(Record(UARTMEM_CMD_WRITE, 0x10, 1),
              Bytes(port().written.begin() + 72, port().written.end()));
}

} // namespace

// WriteMemoryBlockReadBack: groups of 64 writes, each with a read of its
// last word behind it, up to the window of those reads in flight.
class ReadBacks : public Block {
protected:
    static constexpr std::int32_t COUNT = 200; // groups of 64, 64, 64 and 8
    std::uint32_t values[COUNT];
    std::uint32_t backs[4];

    void SetUp() override
    {
        Block::SetUp();
        for (std::int32_t i = 0; i < COUNT; ++i)
            values[i] = WordAt(i);
        std::fill(backs, backs + 4, 0xDEADBEEF);
    }
    static std::uint32_t LastOf(std::int32_t group)
    {
        return BASE + 4u * static_cast<std::uint32_t>(std::min(64 * group + 63, COUNT - 1));
    }
    // The target answers the read-backs of groups [from, to) with `word`.
    void Answer(std::int32_t from, std::int32_t to, std::uint32_t word = 7)
    {
        for (std::int32_t g = from; g < to; ++g)
            port().replies.push_back(
                {1, Record(0, LastOf(g), word + static_cast<std::uint32_t>(g))});
    }
};

class ReadBackWindows : public ReadBacks, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(ReadBackWindows, GroupsGoWithTheirReadsAndTheReadBacksLand)
{
    const std::int32_t window = GetParam();
    Answer(0, 4);
    EXPECT_EQ("", Printed([&] {
                  EXPECT_EQ(COUNT, WriteMemoryBlockReadBack(BASE, values, COUNT, backs, window));
              }));
    Bytes expected;
    for (std::int32_t g = 0; g < 4; ++g) {
        for (std::int32_t i = 64 * g; i < std::min(64 * g + 64, COUNT); ++i) {
            const Bytes r =
                Record(UARTMEM_CMD_WRITE, BASE + 4u * static_cast<std::uint32_t>(i), WordAt(i));
            expected.insert(expected.end(), r.begin(), r.end());
        }
        const Bytes read = Record(UARTMEM_CMD_READ, LastOf(g), 0);
        expected.insert(expected.end(), read.begin(), read.end());
    }
    EXPECT_EQ(expected, port().written);
    EXPECT_EQ((std::vector<DWORD>{65 * 12, 65 * 12, 65 * 12, 9 * 12}), port().writeCounts)
        << "a group and its read in one call";
    for (std::uint32_t g = 0; g < 4; ++g)
        EXPECT_EQ(7 + g, backs[g]);
    // Each group's writes count as requests in flight too; only reads wait.
    EXPECT_EQ(std::min(window, 4), MostAwaited([](std::size_t) { return 1; }));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadBackWindows, ::testing::Values(1, 2, 4));

// The third read-back is for another address. With reads in flight the
// second group's word is dropped too, as for block reads.
TEST_F(ReadBacks, AFailurePartWayGivesTheGroupsBeforeItAndTheNextCallIsInStep)
{
    for (const std::int32_t window : {1, 4}) {
        port().replies.clear();
        Answer(0, 2);
        port().replies.push_back({1, Record(0, 0x99, 1)});
        Answer(3, 4);
        std::fill(backs, backs + 4, 0xDEADBEEF);
        EXPECT_EQ("Memory Miss\n", Printed([&] {
                      EXPECT_EQ(64, WriteMemoryBlockReadBack(BASE, values, COUNT, backs, window));
                  }));
        EXPECT_EQ(7u, backs[0]);
        EXPECT_EQ(0xDEADBEEFu, backs[1]) << "held until the next read-back checks out";
        EXPECT_EQ(0xDEADBEEFu, backs[2]);
        port().replies = {{1, Record(0, BASE, 77)}};
        std::uint32_t value = 0;
        EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(BASE, &value)); })) << window;
        EXPECT_EQ(77u, value);
    }
}

TEST_F(ReadBacks, AWriteThatFailsPartWayCountsTheConfirmedGroups)
{
    Answer(0, 4);
    // The first group and its read go; the second stalls inside its read.
    port().writes = {Step{}, Step{{}, 64 * 12 + 5}, Step{{}, 0}};
    EXPECT_EQ("Uart Write Err\n", Printed([&] {
                  EXPECT_EQ(0, WriteMemoryBlockReadBack(BASE, values, COUNT, backs, 2));
              }))
        << "the first read-back was in flight, never taken";
    EXPECT_EQ(0xDEADBEEFu, backs[0]);
}

TEST_F(ReadBacks, BadArgumentsSendNothing)
{
    const struct {
        std::uint32_t address;
        const std::uint32_t *values;
        std::uint32_t *backs;
        std::int32_t count, window;
    } cases[] = {{BASE, nullptr, backs, 1, 1},
                 {BASE, values, nullptr, 1, 1},
                 {BASE, values, backs, -1, 1},
                 {BASE, values, backs, 2, 0},
                 {0xFFFFFFFC, values, backs, 2, 1}};
    for (const auto &c : cases)
        EXPECT_EQ("Uart Write Err\n", Printed([&] {
                      EXPECT_EQ(-1, WriteMemoryBlockReadBack(c.address, c.values, c.count, c.backs,
                                                             c.window));
                  }));
    EXPECT_EQ(0, WriteMemoryBlockReadBack(BASE, nullptr, 0, nullptr, 1));
    EXPECT_TRUE(port().calls.empty());
}
