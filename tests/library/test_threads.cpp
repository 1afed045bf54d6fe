// The exports called from several threads at once, as the header allows,
// against the in-process sim:// target: each call gives its own thread's
// words or fails clearly, whatever the others do, the opens and closes
// included. Run under ThreadSanitizer as well (the native-tsan preset).
#include "uartmem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t THREADS = 4;
constexpr std::uint32_t WORDS = 64;

std::uint32_t Word(std::uint32_t thread, std::uint32_t i, std::uint32_t round)
{
    return (thread << 24) ^ (round << 12) ^ (i * 0x01010101u);
}

std::uint32_t Base(std::uint32_t thread)
{
    return 0x20000000u + 0x1000u * thread;
}

struct Tally {
    std::atomic<int> wrong{0};  // words that came back other than written
    std::atomic<int> failed{0}; // calls that failed: no word at all
};

// One thread's round: its words written and read back every way the
// library offers.
void Round(std::uint32_t t, std::uint32_t round, Tally &tally)
{
    int wrong = 0, failed = 0;
    std::uint32_t values[WORDS], got[WORDS], addresses[WORDS];
    for (std::uint32_t i = 0; i < WORDS; ++i) {
        values[i] = Word(t, i, round);
        addresses[i] = Base(t) + 4 * (WORDS - 1 - i);
    }
    if (WriteMemoryBlock(Base(t), values, WORDS) != static_cast<std::int32_t>(WORDS)) {
        ++tally.failed; // a close got in: the words are unknown till written again
        return;
    }
    const std::int32_t read = ReadMemoryBlock(Base(t), got, WORDS, 4);
    failed += read != static_cast<std::int32_t>(WORDS);
    for (std::int32_t i = 0; i < read; ++i)
        wrong += got[i] != values[i];
    const std::int32_t listed = ReadMemoryList(addresses, got, WORDS, 8);
    failed += listed != static_cast<std::int32_t>(WORDS);
    for (std::int32_t i = 0; i < listed; ++i)
        wrong += got[i] != values[WORDS - 1 - static_cast<std::uint32_t>(i)];
    std::uint32_t one = 0;
    if (WriteMemory(Base(t), ~values[0]) == 0 && ReadMemory(Base(t), &one) == 0)
        wrong += one != ~values[0];
    else
        ++failed;
    char message[128];
    GetLastMessageCopy(message, sizeof message);
    GetLastResult(nullptr);
    tally.wrong += wrong;
    tally.failed += failed;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMessagesPrinted(0);
        ASSERT_EQ(0, OpenConnection(nullptr, "sim://"));
    }
    void TearDown() override
    {
        CloseConnection();
        SetMessagesPrinted(1);
    }
};

TEST_F(Threads, EachGetsItsOwnWordsThroughEveryCall)
{
    Tally tally;
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < THREADS; ++t)
        threads.emplace_back([&tally, t] {
            for (std::uint32_t round = 0; round < 20; ++round)
                Round(t, round, tally);
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(0, tally.wrong.load());
    EXPECT_EQ(0, tally.failed.load());
    EXPECT_EQ(UARTMEM_OK, GetLastResult(nullptr));
}

TEST_F(Threads, OpensAndClosesAmongTheCallsFailCallsButNeverGiveAWrongWord)
{
    std::atomic<bool> done{false};
    Tally tally;
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < THREADS; ++t)
        threads.emplace_back([&tally, t] {
            for (std::uint32_t round = 0; round < 20; ++round)
                Round(t, round, tally);
        });
    std::thread churn([&done] {
        while (!done) {
            CloseConnection();
            OpenConnection(nullptr, "sim://");
            GetVersion();
        }
    });
    for (std::thread &thread : threads)
        thread.join();
    done = true;
    churn.join();
    EXPECT_EQ(0, tally.wrong.load());
}

} // namespace
