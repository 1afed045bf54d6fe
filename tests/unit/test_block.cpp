// ReadMemoryBlock and WriteMemoryBlock: the window, words in order, failures
// part way, and the call after them in step.
#include "unit/fixture.h"

#include <algorithm>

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
        int inFlight = 0, most = 0;
        std::size_t w = 0, r = 0;
        for (const std::string &c : fake::state().calls) {
            if (c == "WriteFile")
                inFlight += fake::state().writeCounts[w++] / 12;
            else if (c == "ReadFile")
                inFlight -= fake::state().readCounts[r++] == 12;
            most = std::max(most, inFlight);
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

INSTANTIATE_TEST_SUITE_P(Sizes, Windows, ::testing::Values(1, 2, 4, 16));

// A failure at the fourth word: its one line, the count before it, the
// words after that untouched, and the next read in step. With requests in
// flight, a reply that never comes shows as a miss (the next word's reply
// comes in its place), and the third word is dropped too: a short third
// reply would only show in the fourth.
struct PartWay {
    const char *name;
    Bytes fourth; // the target's reply to the fourth request
    std::int32_t count, window;
    const char *printed;
    std::int32_t stored;
};
void PrintTo(const PartWay &p, std::ostream *os) { *os << p.name; }

class Failures : public Block, public ::testing::WithParamInterface<PartWay> {};

TEST_P(Failures, GiveTheCountBeforeAndLeaveTheRest)
{
    const PartWay &p = GetParam();
    Answers(3);
    port().replies.push_back({1, p.fourth});
    Answers(p.count - 4, 4);
    std::uint32_t values[8];
    std::fill(values, values + 8, 0xDEADBEEF);
    EXPECT_EQ(p.printed, Printed([&] {
                  EXPECT_EQ(p.stored, ReadMemoryBlock(BASE, values, p.count, p.window));
              }));
    for (int i = 0; i < p.stored; ++i)
        EXPECT_EQ(WordAt(i), values[i]);
    for (int i = p.stored; i < 8; ++i)
        EXPECT_EQ(0xDEADBEEFu, values[i]);
    // The replies still outstanding must not answer the next read.
    port().replies = {{1, Record(0, BASE, 77)}};
    std::uint32_t value = 0;
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(BASE, &value)); }));
    EXPECT_EQ(77u, value);
}

INSTANTIATE_TEST_SUITE_P(
    Fourth, Failures,
    ::testing::Values(PartWay{"Miss", Record(0, 0x99, 1), 8, 4, "Memory Miss\n", 2},
                      PartWay{"SilentWithMoreInFlight", {}, 8, 4, "Memory Miss\n", 2},
                      PartWay{"ShortWithMoreInFlight", Bytes(11, 0), 8, 4, "Memory Miss\n", 2},
                      PartWay{"SilentLast", {}, 4, 4, "Uart Read Err\n", 2},
                      PartWay{"ShortLast", Bytes(11, 0), 4, 4, "Uart Read Err\n", 2},
                      PartWay{"MissOneAtATime", Record(0, 0x99, 1), 8, 1, "Memory Miss\n", 3},
                      PartWay{"SilentOneAtATime", {}, 8, 1, "Uart Read Err\n", 3}),
    [](const auto &info) { return std::string(info.param.name); });

// Without the hold, the third word would come back with a byte of the
// fourth reply in it, and success.
TEST_F(Block, AShortReplyInFlightIsNeverTakenForAWord)
{
    Answers(2);
    const Bytes third = Record(0, BASE + 8, WordAt(2));
    port().replies.push_back({1, Bytes(third.begin(), third.end() - 1)});
    Answers(5, 3);
    std::uint32_t values[8];
    std::fill(values, values + 8, 0xDEADBEEF);
    EXPECT_EQ("Memory Miss\n", Printed([&] { EXPECT_EQ(2, ReadMemoryBlock(BASE, values, 8, 4)); }));
    EXPECT_EQ(0xDEADBEEFu, values[2]);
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
        {BASE, nullptr, 1, 1, true}, {BASE, values, -1, 1, true},      {BASE, values, 2, 0, false},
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

TEST_F(Block, WritesGoManyRecordsACall)
{
    std::uint32_t values[100];
    for (int i = 0; i < 100; ++i)
        values[i] = WordAt(i);
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(100, WriteMemoryBlock(BASE, values, 100)); }));
    Bytes expected;
    for (int i = 0; i < 100; ++i) {
        const Bytes r = Record(CMD_WRITE, BASE + 4u * i, WordAt(i));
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
    EXPECT_EQ("Uart Write Err\n", Printed([&] { EXPECT_EQ(5, WriteMemoryBlock(BASE, values, 10)); }));
    EXPECT_EQ(0, WriteMemory(0x10, 1));
    ASSERT_EQ(7u * 12, port().written.size());
    EXPECT_EQ(Record(CMD_WRITE, BASE + 20, WordAt(5)),
              Bytes(port().written.begin() + 60, port().written.begin() + 72));
    EXPECT_EQ(Record(CMD_WRITE, 0x10, 1), Bytes(port().written.begin() + 72, port().written.end()));
}

} // namespace
