// Numbers as the tools take them from the command line.
#include "numbers.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *text;
    std::optional<std::uint32_t> word, length;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class Numbers : public ::testing::TestWithParam<Case> {};

TEST_P(Numbers, ParseAsWordsAndLengths)
{
    EXPECT_EQ(GetParam().word, tools::ParseWord(GetParam().text));
    EXPECT_EQ(GetParam().length, tools::ParseLength(GetParam().text));
}

constexpr std::nullopt_t NO = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, Numbers,
    ::testing::Values(Case{"0", 0u, 0u}, Case{"42", 42u, 42u}, Case{"0x2A", 42u, 42u},
                      Case{"0XffffFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu},
                      Case{"4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu}, Case{"4294967296", NO, NO},
                      Case{"0x100000000", NO, NO}, Case{"99999999999999999999999", NO, NO},
                      Case{"", NO, NO}, Case{"0x", NO, NO}, Case{"-1", NO, NO}, Case{"+1", NO, NO},
                      Case{" 1", NO, NO}, Case{"1 ", NO, NO}, Case{"12a", NO, NO},
                      Case{"0x1g", NO, NO}, Case{"64k", NO, 65536u}, Case{"64K", NO, 65536u},
                      Case{"2M", NO, 2097152u}, Case{"0x10k", NO, 16384u}, Case{"4096M", NO, NO},
                      Case{"4095M", NO, 4095u * 1048576u}, Case{"k", NO, NO}, Case{"1m", NO, NO},
                      Case{"1kk", NO, NO}));

} // namespace
