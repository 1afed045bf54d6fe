// What a set of a register or field sends, and what a read may touch, on
// a board with registers narrower than a word (fixtures/narrow.svd).
#include "svd/names.h"
#include "svd/reader.h"
#include "svd/words.h"

#include <gtest/gtest.h>

namespace {

const svd::Device &Narrow()
{
    static const svd::Device device = [] {
        svd::Device d;
        std::string error;
        if (!svd::Load(UARTMEM_SVD_FIXTURES "/narrow.svd", d, error))
            ADD_FAILURE() << error;
        EXPECT_EQ(0u, d.warningCount);
        return d;
    }();
    return device;
}

struct SetCase {
    const char *name; // REGISTER or REGISTER.FIELD
    std::uint64_t value;
    bool wholeWord;
    std::vector<std::uint32_t> read; // as the target answers, when the plan reads
    // Expected: the refusal, or whether it reads and what it writes.
    const char *refused;
    bool reads;
    std::vector<std::uint32_t> written;
    std::vector<std::string> rewritten;
};
void PrintTo(const SetCase &c, std::ostream *os)
{
    *os << c.name << "=" << c.value;
}

class Sets : public ::testing::TestWithParam<SetCase> {};

TEST_P(Sets, WriteOnlyWhatWasNamed)
{
    const SetCase &c = GetParam();
    const svd::Register *r = svd::FindRegister(Narrow(), c.name);
    const svd::Field *f = nullptr;
    if (r == nullptr) {
        const auto field = svd::FindField(Narrow(), c.name);
        ASSERT_TRUE(field) << c.name;
        r = field->reg;
        f = field->field;
    }
    std::string why;
    const auto plan = svd::PlanSet(Narrow(), *r, f, c.wholeWord, why);
    if (c.refused[0] != '\0') {
        EXPECT_FALSE(plan);
        EXPECT_EQ(c.refused, why);
        return;
    }
    ASSERT_TRUE(plan) << why;
    EXPECT_EQ(c.reads, plan->read);
    std::vector<std::string> rewritten;
    for (const svd::Register *x : plan->rewritten)
        rewritten.push_back(x->name);
    EXPECT_EQ(c.rewritten, rewritten);
    const std::vector<std::uint32_t> written = svd::Compose(*r, f, c.value, *plan, c.read);
    EXPECT_EQ(c.written, written) << std::hex << written[0];
}

using W = std::vector<std::uint32_t>;
using N = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Narrow, Sets,
    ::testing::Values(
        // SAMD21's AC: INTENCLR, INTENSET and INTFLAG are bytes 0-2 of one word.
        SetCase{"AC.INTENSET",
                1,
                false,
                {},
                "AC.INTENSET shares the word at 0x42004404 with AC.INTENCLR and AC.INTFLAG: the "
                "line writes whole words, so setting it would rewrite those registers too "
                "(--whole-word writes them back as read)",
                false,
                {},
                {}},
        // Their flags written as 0, the bits they don't describe too (they
        // clear on a written 1, as the registers say); byte 3 as read.
        SetCase{"AC.INTENSET",
                1,
                true,
                {0xABFF130F},
                "",
                true,
                W{0xAB000100},
                N{"AC.INTENCLR", "AC.INTFLAG"}},
        SetCase{"AC.INTENSET.COMP1",
                1,
                true,
                {0x00131313},
                "",
                true,
                W{0x00000200},
                N{"AC.INTENCLR", "AC.INTFLAG"}},
        // A write-only neighbour gets its reset value (bit 7 set), even in the
        // bits its fields don't describe; a 16-bit one at byte 2 as read.
        SetCase{"AC.CTRLA",
                2,
                false,
                {},
                "AC.CTRLA shares the word at 0x42004400 with AC.CTRLB and AC.EVCTRL: the line "
                "writes whole words, so setting it would rewrite those registers too "
                "(--whole-word writes them back as read)",
                false,
                {},
                {}},
        SetCase{
            "AC.CTRLA", 2, true, {0x12345678}, "", true, W{0x12348002}, N{"AC.CTRLB", "AC.EVCTRL"}},
        SetCase{"AC.EVCTRL",
                0xBEEF,
                true,
                {0x12345678},
                "",
                true,
                W{0xBEEF8078},
                N{"AC.CTRLA", "AC.CTRLB"}},
        // Alone in its word, at byte 2: one write, nothing read, zero around it.
        SetCase{"AC.SCALER", 0x15, false, {}, "", false, W{0x00150000}, N{}},
        SetCase{"AC.SCALER", 0x15, true, {}, "", false, W{0x00150000}, N{}},
        SetCase{"AC.DBG", 0x81, false, {}, "", false, W{0x81000000}, N{}},
        SetCase{"AC.CALIB", 0xBEEF, false, {}, "", false, W{0xBEEF0000}, N{}},
        SetCase{"AC.CALIB.BIAS", 0x5A, false, {0x12345678}, "", true, W{0x15A45678}, N{}},
        // A field of it: read, and the rest as it reads.
        SetCase{"AC.SCALER.VALUE", 3, false, {0xC7C7C7C7}, "", true, W{0xC7C3C7C7}, N{}},
        SetCase{"AC.WINCTRL.WINTSEL0", 2, false, {0x000000FF}, "", true, W{0x000000FD}, N{}},
        // Another mode's view of the same bytes is not a neighbour.
        SetCase{"SERCOM0.SPI.BAUD", 0x55, false, {}, "", false, W{0x00000055}, N{}},
        SetCase{"SERCOM0.USART.RXPL",
                7,
                false,
                {},
                "SERCOM0.USART.RXPL shares the word at 0x4200080c with SERCOM0.USART.BAUD: the "
                "line writes whole words, so setting it would rewrite that register too "
                "(--whole-word writes them back as read)",
                false,
                {},
                {}},
        SetCase{"SERCOM0.USART.BAUD",
                0x1234,
                true,
                {0xAABBCCDD},
                "",
                true,
                W{0xAABB1234},
                N{"SERCOM0.USART.RXPL"}},
        // Fields that a write changes whatever is written can't be kept.
        SetCase{"RX.STAT.MODE",
                1,
                false,
                {},
                "RX.STAT.ERRCNT changes with any write (modifiedWriteValues clear), so writing "
                "RX.STAT.MODE can't leave it as it is: set RX.STAT whole, by value",
                false,
                {},
                {}},
        SetCase{"RX.STAT", 0x100, false, {}, "", false, W{0x00000100}, N{}},
        // Each sibling with the value that does nothing; write-only KEY its
        // reset value; the bits no field describes 0, beside flags a 1 clears.
        SetCase{"RX.CFG.ENABLE", 1, false, {0xFFFF00FE}, "", true, W{0x00015A09}, N{}},
        // A write-only flag that a 0 clears: 1, whatever its reset value.
        SetCase{"RX.CFG.ENABLE", 0, false, {0x00000007}, "", true, W{0x00015A08}, N{}},
        SetCase{"RX.CFG", 0x12345678, false, {}, "", false, W{0x12345678}, N{}},
        // Bits no field describes, beside fields that a written 1 clears or
        // toggles: 0; beside one that a written 0 sets: 1; as the register's
        // own modifiedWriteValues says when it says; refused when any write
        // changes them.
        SetCase{"FLG.W32.EN", 1, false, {0xFFFFFFF0}, "", true, W{0x00000001}, N{}},
        SetCase{"FLG.W32.DONE", 1, false, {0xFFFFFFFF}, "", true, W{0x00000003}, N{}},
        SetCase{"FLG.ARM.EN", 0, false, {0x00000000}, "", true, W{0xFFFFFFFE}, N{}},
        SetCase{"FLG.ACK.MODE", 2, false, {0xFFFFFFFF}, "", true, W{0x00000002}, N{}},
        SetCase{"FLG.LATCH.MODE",
                1,
                false,
                {},
                "FLG.LATCH's bits that no field describes change with any write "
                "(modifiedWriteValues clear), so writing FLG.LATCH.MODE can't leave them as they "
                "are: set FLG.LATCH whole, by value",
                false,
                {},
                {}},
        SetCase{"FLG.W32", 0xFFFFFFF1, false, {}, "", false, W{0xFFFFFFF1}, N{}},
        // 64 bits: two words, low first.
        SetCase{
            "RX.STAMP", 0x1122334455667788, false, {}, "", false, W{0x55667788, 0x11223344}, N{}},
        SetCase{"RX.STAMP.HI", 0xAAAA, false, {1, 2}, "", true, W{1, 0xAAAA}, N{}},
        // A field set reads first: not where the read has an effect.
        SetCase{"RX.POP.MORE",
                1,
                false,
                {},
                "RX.POP's read has an effect (readAction modify), and a field set reads it "
                "first: set RX.POP whole, by value",
                false,
                {},
                {}},
        SetCase{"RX.POP", 0x100, false, {}, "", false, W{0x00000100}, N{}},
        SetCase{"RX.DATA",
                1,
                true,
                {},
                "setting RX.DATA with --whole-word reads the word at 0x42001000 first, and "
                "RX.DATA's read has an effect (readAction modify)",
                false,
                {},
                {}},
        // Nor where the word it reads holds a register whose read has one.
        SetCase{"RX.THRESH",
                9,
                true,
                {},
                "setting RX.THRESH reads the word at 0x42001000, which holds RX.DATA, whose read "
                "has an effect (readAction modify)",
                false,
                {},
                {}}),
    [](const auto &info) {
        std::string n = std::string(info.param.name) + (info.param.wholeWord ? "_whole" : "") +
                        "_" + std::to_string(info.param.value);
        for (char &c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

TEST(Narrow, AReadWithAnEffectIsMadeOnlyWhenNamed)
{
    const auto reg = [](const char *name) { return svd::FindRegister(Narrow(), name); };
    const svd::Register *data = reg("RX.DATA"), *level = reg("RX.LEVEL");
    const struct {
        const svd::Register *r;
        std::vector<const svd::Register *> named;
        const char *refusal;
    } cases[] = {
        // In a group (not named itself): skipped.
        {data, {}, "its read has an effect (readAction modify): name it to read it"},
        {reg("RX.POP"), {}, "its read has an effect (readAction modify): name it to read it"},
        {reg("SERCOM0.USART.DATA"),
         {},
         "its read has an effect (readAction modify): name it to read it"},
        {data, {data}, ""},
        // A narrow register whose word holds one: only with that one named too.
        {level,
         {level},
         "its word holds RX.DATA, whose read has an effect (readAction modify): name it too to "
         "read both"},
        {level,
         {},
         "its word holds RX.DATA, whose read has an effect (readAction modify): name "
         "it too to read both"},
        {level, {level, data}, ""},
        {reg("AC.INTFLAG"), {}, ""},
        {reg("SERCOM0.SPI.BAUD"), {}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.refusal, svd::ReadRefusal(Narrow(), *c.r, c.named)) << c.r->name;
}

TEST(Narrow, ValuesComeOutOfTheirBytes)
{
    EXPECT_EQ(0x13u, svd::ValueIn(*svd::FindRegister(Narrow(), "AC.INTFLAG"), {0xAB130000}));
    EXPECT_EQ(0xBEEFu, svd::ValueIn(*svd::FindRegister(Narrow(), "AC.EVCTRL"), {0xBEEF0078}));
    EXPECT_EQ(0x1122334455667788u,
              svd::ValueIn(*svd::FindRegister(Narrow(), "RX.STAMP"), {0x55667788, 0x11223344}));
}

} // namespace
