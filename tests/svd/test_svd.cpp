// The SVD reader, name lookups and field arithmetic, on a board of our own
// (fixtures/board.svd) and on small broken files.
#include "fields.h"
#include "names.h"
#include "reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const svd::Device &Board()
{
    static const svd::Device device = [] {
        svd::Device d;
        std::string error;
        if (!svd::Load(UARTMEM_SVD_FIXTURES "/board.svd", d, error))
            ADD_FAILURE() << error;
        return d;
    }();
    return device;
}

const svd::Register &Reg(const std::string &name)
{
    const svd::Register *r = svd::FindRegister(Board(), name);
    if (r == nullptr)
        throw std::runtime_error("no register " + name);
    return *r;
}

struct Expected {
    const char *name;
    std::uint32_t address;
    unsigned size;
    svd::Access access;
    std::uint32_t reset;
};
void PrintTo(const Expected &e, std::ostream *os) { *os << e.name; }

class Registers : public ::testing::TestWithParam<Expected> {};

// Arrays, clusters in clusters, derived peripherals (a chain of them), and
// what each level passes down.
TEST_P(Registers, AreWhereTheFileSaysWithWhatTheyInherit)
{
    const Expected &e = GetParam();
    const svd::Register &r = Reg(e.name);
    EXPECT_EQ(e.address, r.address);
    EXPECT_EQ(e.size, r.size);
    EXPECT_EQ(e.access, r.access);
    EXPECT_EQ(e.reset, r.resetValue);
}

using A = svd::Access;
INSTANTIATE_TEST_SUITE_P(
    Board, Registers,
    ::testing::Values(Expected{"GPIOA.IDR", 0x40010010, 32, A::READ_ONLY, 0},
                      Expected{"GPIOA.PINCFG[0]", 0x40010100, 32, A::READ_WRITE, 4},
                      Expected{"GPIOB.PINCFG[5]", 0x40020114, 32, A::READ_WRITE, 4},
                      Expected{"GPIOC.PINCFG[7]", 0x4002051c, 32, A::READ_WRITE, 4},
                      Expected{"GPIOC.KEY", 0x40020600, 32, A::WRITE_ONLY, 0},
                      Expected{"UART.CR", 0x40011000, 16, A::READ_WRITE, 0x100},
                      Expected{"UART.CR2", 0x40011004, 16, A::READ_WRITE, 0x200},
                      Expected{"UART.CHA.DATA", 0x40011040, 32, A::READ_WRITE, 0},
                      Expected{"UART.CHC.DATA", 0x40011080, 32, A::READ_WRITE, 0},
                      Expected{"UART.CHB.FIFO.LEVEL2", 0x40011070, 16, A::READ_ONLY, 0},
                      Expected{"UART.CHB.FIFO.LEVEL3", 0x40011074, 16, A::READ_ONLY, 0}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

TEST(Svd, TheBoardHasEveryRegisterOnceInTheFilesOrder)
{
    EXPECT_EQ("TESTBOARD", Board().name);
    // 10 a GPIO port, three of them; the UART's CR, CR2 and three channels of three.
    ASSERT_EQ(3u * 10 + 2 + 3 * 3, Board().registers.size());
    EXPECT_EQ("GPIOA.IDR", Board().registers.front().name);
    EXPECT_EQ("UART.CHC.FIFO.LEVEL3", Board().registers.back().name);
}

TEST(Svd, FieldsInEachFormOfBitsWithTheirAccessAndValues)
{
    const svd::Register &r = Reg("gpiob.pincfg[5]");
    ASSERT_EQ(3u, r.fields.size());
    const struct {
        const char *name, *range;
        unsigned lsb, width;
        svd::Access access;
        std::size_t values;
    } fields[] = {{"DIR", "[0]", 0, 1, A::READ_WRITE, 2},
                  {"PULL", "[3:2]", 2, 2, A::READ_WRITE, 3},
                  {"LEVEL", "[7:4]", 4, 4, A::READ_ONLY, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const svd::Field &f = r.fields[i];
        EXPECT_EQ(fields[i].name, f.name);
        EXPECT_EQ(fields[i].range, svd::BitRange(f));
        EXPECT_EQ(fields[i].lsb, f.lsb);
        EXPECT_EQ(fields[i].width, f.width);
        EXPECT_EQ(fields[i].access, f.access);
        EXPECT_EQ(fields[i].values, f.values.size());
    }
    EXPECT_EQ(2u, r.fields[1].values[1].value) << "#10 is binary";
    const svd::Field &mode = Reg("UART.CR").fields[0];
    ASSERT_EQ(2u, mode.values.size()) << "derived from GPIOA's Direction";
    EXPECT_EQ("Output", mode.values[1].name);
    ASSERT_EQ(2u, Reg("UART.CR2").fields.size()) << "CR's fields, for the register derived from it";
    EXPECT_EQ("EN", Reg("UART.CR2").fields[1].name);
}

TEST(Svd, GetShowsTheRegisterAndEachFieldWithItsName)
{
    EXPECT_EQ("GPIOB.PINCFG[5] @ 0x40020114 = 0x0000000d\n"
              "  DIR    [0]     = 0x1  Output\n"
              "  PULL   [3:2]   = 0x3  PullUp\n"
              "  LEVEL  [7:4]   = 0x0\n",
              svd::Describe(Reg("GPIOB.PINCFG[5]"), 0x0000000d));
    EXPECT_EQ("UART.CR @ 0x40011000 = 0x0301\n"
              "  MODE   [9:8]   = 0x3\n"
              "  EN     [0]     = 0x1\n",
              svd::Describe(Reg("UART.CR"), 0x0301));
}

TEST(Svd, FieldArithmetic)
{
    const svd::Register &r = Reg("GPIOB.PINCFG[5]");
    const svd::Field &pull = r.fields[1], &level = r.fields[2];
    const struct {
        std::uint32_t reg;
        const svd::Field *field;
        std::uint32_t value, with;
    } cases[] = {{0x0000000d, &pull, 3, 0x0000000d},   {0xFFFFFFFF, &pull, 0, 0xFFFFFFF3},
                 {0x00000000, &pull, 2, 0x00000008},   {0x000000F0, &level, 0xF, 0x000000F0},
                 {0x12345678, &level, 0x7, 0x12345678}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.value, svd::FieldValue(c.with, *c.field));
        EXPECT_EQ(c.with, svd::WithField(c.reg, *c.field, c.value));
    }
    EXPECT_TRUE(svd::Fits(3, 2));
    EXPECT_FALSE(svd::Fits(4, 2));
    EXPECT_TRUE(svd::Fits(0xFFFFFFFF, 32));
    EXPECT_EQ(3u, svd::ValueOf(pull, "pullup"));
    EXPECT_EQ(2u, svd::ValueOf(pull, "0x2"));
    EXPECT_EQ(std::nullopt, svd::ValueOf(pull, "Sideways"));
}

TEST(Svd, NamesGroupsFieldsAndGlobs)
{
    EXPECT_EQ(10u, svd::FindGroup(Board(), "GPIOB").size());
    EXPECT_EQ(3u, svd::FindGroup(Board(), "uart.chb").size());
    EXPECT_EQ(2u, svd::FindGroup(Board(), "UART.CHB.FIFO").size());
    EXPECT_TRUE(svd::FindGroup(Board(), "GPIOB.PINCFG[5]").empty());
    EXPECT_TRUE(svd::FindGroup(Board(), "GPIO").empty()) << "whole names only";
    const auto field = svd::FindField(Board(), "GPIOB.PINCFG[5].PULL");
    ASSERT_TRUE(field);
    EXPECT_EQ("PULL", field->field->name);
    EXPECT_FALSE(svd::FindField(Board(), "GPIOB.PINCFG[5].PUSH"));

    const struct {
        const char *pattern;
        std::size_t matches;
    } globs[] = {{"*", 41},           {"GPIOB.*", 10},       {"GPIOB.PINCFG[*]", 8},
                 {"gpio?.idr", 3},    {"*.FIFO.LEVEL?", 6},  {"GPIOB.PINCFG[1]", 1},
                 {"GPIOB", 0},        {"UART.CH[AB].DATA", 0}};
    for (const auto &g : globs)
        EXPECT_EQ(g.matches, svd::Matching(Board(), g.pattern).size()) << g.pattern;
}

TEST(Svd, AnUnknownNameGetsTheClosestNames)
{
    EXPECT_EQ((std::vector<std::string>{"GPIOB.IDR", "GPIOA.IDR", "GPIOC.IDR"}),
              svd::Closest(Board(), "GPIOB.IRD"));
    EXPECT_EQ((std::vector<std::string>{"GPIOB.PINCFG[5].PULL"}),
              svd::Closest(Board(), "GPIOB.PINCFG[5].PUL"));
    EXPECT_EQ((std::vector<std::string>{"GPIOB.PINCFG[0]", "GPIOB.PINCFG[1]", "GPIOB.PINCFG[2]"}),
              svd::Closest(Board(), "gpiob.pincf"))
        << "a name cut short";
    EXPECT_TRUE(svd::Closest(Board(), "NOTHING.LIKE.IT").empty());
}

struct Broken {
    const char *name;
    const char *text;
    const char *error;
};
void PrintTo(const Broken &b, std::ostream *os) { *os << b.name; }

class BrokenFiles : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenFiles, GiveOneLineThatSaysWhereAndWhat)
{
    std::vector<char> text(GetParam().text, GetParam().text + std::strlen(GetParam().text));
    svd::Device d;
    std::string error;
    EXPECT_FALSE(svd::Parse(text, d, error));
    EXPECT_EQ(GetParam().error, error);
    EXPECT_TRUE(d.registers.empty());
}

#define PERIPHERAL(inside)                                                                    \
    "<device><peripherals><peripheral><name>P</name><baseAddress>0</baseAddress>\n" inside    \
    "</peripheral></peripherals></device>"

INSTANTIATE_TEST_SUITE_P(
    Svd, BrokenFiles,
    ::testing::Values(
        Broken{"NotXml", "<device>\n<peripherals>\n</device>",
               "line 3: not well-formed XML: unexpected end of data"},
        Broken{"NotSvd", "<html/>", "not an SVD file: it has no <device>"},
        Broken{"BadNumber",
               PERIPHERAL("<registers><register><name>R</name>\n<addressOffset>0xZ</addressOffset>"
                          "</register></registers>"),
               "line 3: <addressOffset> is not a number: '0xZ'"},
        Broken{"NoOffset", PERIPHERAL("<registers><register><name>R</name></register></registers>"),
               "line 2: <register> has no <addressOffset>"},
        Broken{"UnknownBase",
               "<device><peripherals><peripheral derivedFrom=\"X\"><name>P</name>"
               "<baseAddress>0</baseAddress></peripheral></peripherals></device>",
               "line 1: peripheral P derives from 'X', which the file does not have"},
        Broken{"FieldPastItsRegister",
               PERIPHERAL("<registers><register><name>R</name><addressOffset>0</addressOffset>"
                          "<size>8</size><fields><field><name>F</name><bitRange>[9:8]</bitRange>"
                          "</field></fields></register></registers>"),
               "line 2: field F runs past its 8-bit register"},
        Broken{"BadBitRange",
               PERIPHERAL("<registers><register><name>R</name><addressOffset>0</addressOffset>"
                          "<fields><field><name>F</name><bitRange>[1-2]</bitRange>"
                          "</field></fields></register></registers>"),
               "line 2: <bitRange> is not [msb:lsb]: '[1-2]'"},
        Broken{"DimIndexOfAnotherSize",
               PERIPHERAL("<registers><register><name>R%s</name><dim>3</dim>"
                          "<dimIncrement>4</dimIncrement><dimIndex>A,B</dimIndex>"
                          "<addressOffset>0</addressOffset></register></registers>"),
               "line 2: <dimIndex> 'A,B' names 2 elements, not <dim>'s 3"},
        Broken{"UnknownEnumeration",
               PERIPHERAL("<registers><register><name>R</name><addressOffset>0</addressOffset>"
                          "<fields><field><name>F</name><bitOffset>0</bitOffset>"
                          "<enumeratedValues derivedFrom=\"Nope\"/></field></fields></register>"
                          "</registers>"),
               "line 2: <enumeratedValues> derives from 'Nope', which the file does not have"},
        Broken{"UnknownBaseRegister",
               PERIPHERAL("<registers><register derivedFrom=\"Q\"><name>R</name>"
                          "<addressOffset>0</addressOffset></register></registers>"),
               "line 2: register R derives from 'Q', which the file does not have"},
        Broken{"BadAccess",
               PERIPHERAL("<access>sometimes</access>"),
               "line 2: <access> is not one SVD has: 'sometimes'"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Svd, AFileThatCannotBeReadIsNamedWithTheReason)
{
    svd::Device d;
    std::string error;
    EXPECT_FALSE(svd::Load(UARTMEM_SVD_FIXTURES "/none.svd", d, error));
    EXPECT_EQ(UARTMEM_SVD_FIXTURES "/none.svd: No such file or directory", error);
    EXPECT_FALSE(svd::Load(UARTMEM_SVD_FIXTURES, d, error));
    EXPECT_EQ(UARTMEM_SVD_FIXTURES ": Is a directory", error);
}

} // namespace
