// How long the tool's block calls are, from what the calls before took.
#include "call_length.h"

#include <gtest/gtest.h>

namespace {

constexpr double LINE = 921600 / 120.0; // words a second, window > 1

struct Calls {
    const char *name;
    bool pipelined;
    double limit;
    std::vector<std::pair<std::uint32_t, double>> took; // words, seconds
    double lowest, highest; // the next call's seconds at the last one's rate, to a word
};

void PrintTo(const Calls &c, std::ostream *os)
{
    *os << c.name;
}

class NextCall : public ::testing::TestWithParam<Calls> {};

TEST_P(NextCall, HoldsEnoughLineThatItsEndsCostAHundredth)
{
    const Calls &c = GetParam();
    CallCost cost(c.limit, c.pipelined);
    for (const auto &[words, seconds] : c.took)
        cost.Took(words, seconds);
    const double rate =
        c.took.empty() ? c.limit : std::min(c.limit, c.took.back().first / c.took.back().second);
    const double seconds = cost.Next() / rate;
    EXPECT_GE(seconds, c.lowest);
    EXPECT_LE(seconds, c.highest);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NextCall,
    ::testing::Values(
        Calls{"FirstIsShort", true, LINE, {}, 0.1, 0.1},
        // Direct: a call takes its line time and a millisecond or two.
        Calls{"DirectIsASlice", true, LINE, {{768, 0.102}}, 0.79, 0.8},
        // Behind a 16 ms timer each call waits a tick at its end.
        Calls{"BehindATimerIsLonger", true, LINE, {{768, 0.117}}, 1.6, 2.5},
        Calls{"BehindATimerStaysLonger", true, LINE, {{768, 0.117}, {13000, 1.710}}, 1.6, 2.5},
        // A window too small for the line: slow a word, not at the ends.
        Calls{"ASlowWindowIsTheSlowWordsNotTheEnds",
              true,
              LINE,
              {{768, 0.127}, {12000, 1.955}},
              0.79,
              0.8},
        // One at a time behind a 16 ms timer: a word a tick, ends or not.
        Calls{"OneAtATimeIsASlice", false, LINE / 2, {{384, 6.2}}, 0.79, 0.8}),
    [](const ::testing::TestParamInfo<Calls> &info) { return info.param.name; });

} // namespace
