// The SVD reader, name lookups and field arithmetic, on a board of our own
// (fixtures/board.svd) and on small broken files.
#include "svd/fields.h"
#include "svd/names.h"
#include "svd/reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const svd::Device &Board()
{
    // Loaded on first use and then shared, read-only, by the tests that follow. A failed load is
    // recorded as a test failure and still leaves a device, so the lookups after it fail by name.
    static const svd::Device device = [] {
        svd::Device d;
        std::string error;
        if (!svd::Load(UARTMEM_SVD_FIXTURES "/board.svd", d, error))
            ADD_FAILURE() << error;
        return d;
    }();
    return device;
}

// Returns a reference into the shared board, which stays valid because that device is static. It
// throws on an unknown name, so a test fails with the name in the message instead of following a
// null pointer.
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
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failure would show the struct as raw bytes.
void PrintTo(const Expected &e, std::ostream *os)
{
    *os << e.name;
}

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
// The addresses add up level by level. GPIOB.PINCFG[5] is 0x40020100, where the array starts, plus
// 5 steps of 4: 0x40020114. The UART channels are 0x20 apart, so CHA.DATA at 0x40011040 puts
// CHC.DATA at 0x40011080.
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
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so
        // GPIOA.PINCFG[0] becomes GPIOA_PINCFG_0_. The names must still differ after this. The
        // cast is needed because isalnum is undefined for negative char values.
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
    // Asked for in lower case on purpose: register lookup ignores case.
    const svd::Register &r = Reg("gpiob.pincfg[5]");
    ASSERT_EQ(3u, r.layout->fields.size());
    // The range text and the numbers describe the same bits, the width being msb - lsb + 1: [7:4]
    // is lsb 4 and width 4. A single bit is written [0], without a colon.
    const struct {
        const char *name, *range;
        unsigned lsb, width;
        svd::Access access;
        std::size_t values;
    } fields[] = {{"DIR", "[0]", 0, 1, A::READ_WRITE, 2},
                  {"PULL", "[3:2]", 2, 2, A::READ_WRITE, 3},
                  {"LEVEL", "[7:4]", 4, 4, A::READ_ONLY, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const svd::Field &f = r.layout->fields[i];
        EXPECT_EQ(fields[i].name, f.name);
        EXPECT_EQ(fields[i].range, svd::BitRange(f));
        EXPECT_EQ(fields[i].lsb, f.lsb);
        EXPECT_EQ(fields[i].width, f.width);
        EXPECT_EQ(fields[i].access, f.access);
        EXPECT_EQ(fields[i].values, f.values.size());
    }
    EXPECT_EQ(2u, r.layout->fields[1].values[1].value) << "#10 is binary";
    const svd::Field &mode = Reg("UART.CR").layout->fields[0];
    // Checked before values[1] is read below, since a derivation that found nothing would leave
    // the list empty.
    ASSERT_EQ(2u, mode.values.size()) << "derived from GPIOA's Direction";
    EXPECT_EQ("Output", mode.values[1].name);
    ASSERT_EQ(2u, Reg("UART.CR2").layout->fields.size())
        << "CR's fields, for the register derived from it";
    EXPECT_EQ("EN", Reg("UART.CR2").layout->fields[1].name);
}

TEST(Svd, FieldArithmetic)
{
    const svd::Register &r = Reg("GPIOB.PINCFG[5]");
    const svd::Field &pull = r.layout->fields[1], &level = r.layout->fields[2];
    // Each row writes value into reg and expects with, then reads value back out of with. PULL is
    // bits 3:2, so its mask is 0xC: writing 0 to 0xFFFFFFFF leaves 0xFFFFFFF3, and writing 2 to 0
    // gives 2 << 2 = 8. The first and last rows write what is already there, so no bit may change.
    const struct {
        std::uint64_t reg;
        const svd::Field *field;
        std::uint64_t value, with;
    } cases[] = {{0x0000000d, &pull, 3, 0x0000000d},
                 {0xFFFFFFFF, &pull, 0, 0xFFFFFFF3},
                 {0x00000000, &pull, 2, 0x00000008},
                 {0x000000F0, &level, 0xF, 0x000000F0},
                 {0x12345678, &level, 0x7, 0x12345678}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.value, svd::FieldValue(c.with, *c.field));
        EXPECT_EQ(c.with, svd::WithField(c.reg, *c.field, c.value));
    }
    // Two bits hold 0 to 3, so 4 is the first value refused. The 32-bit case is the edge where
    // shifting a 32-bit one by the width would be undefined.
    EXPECT_TRUE(svd::Fits(3, 2));
    EXPECT_FALSE(svd::Fits(4, 2));
    EXPECT_TRUE(svd::Fits(0xFFFFFFFF, 32));
    // A value is given by its enumerated name or as a number. An unknown name gives nullopt and
    // not 0, which would be a valid value to write.
    EXPECT_EQ(3u, svd::ValueOf(pull, "pullup"));
    EXPECT_EQ(2u, svd::ValueOf(pull, "0x2"));
    EXPECT_EQ(std::nullopt, svd::ValueOf(pull, "Sideways"));
}

TEST(Svd, NamesGroupsFieldsAndGlobs)
{
    // A group is what lies under a whole dotted prefix: CHB holds DATA and the two FIFO levels, so
    // 3. A register's own full name is no group, so it comes back empty.
    EXPECT_EQ(10u, svd::FindGroup(Board(), "GPIOB").size());
    EXPECT_EQ(3u, svd::FindGroup(Board(), "uart.chb").size());
    EXPECT_EQ(2u, svd::FindGroup(Board(), "UART.CHB.FIFO").size());
    EXPECT_TRUE(svd::FindGroup(Board(), "GPIOB.PINCFG[5]").empty());
    EXPECT_TRUE(svd::FindGroup(Board(), "GPIO").empty()) << "whole names only";
    const auto field = svd::FindField(Board(), "GPIOB.PINCFG[5].PULL");
    ASSERT_TRUE(field);
    EXPECT_EQ("PULL", field->field->name);
    // The register exists but the field doesn't: a lookup must not fall back to the register
    // alone.
    EXPECT_FALSE(svd::FindField(Board(), "GPIOB.PINCFG[5].PUSH"));

    // The star crosses dots: *.FIFO.LEVEL? finds two levels in each of three channels, 6 in all.
    // Brackets are literal, because array elements have them in their names, so CH[AB] is no set
    // and matches nothing. A pattern can also leave out the leading levels (pincfg[1] is found
    // once in each of the 3 ports) or name a group, which stands for the registers in it.
    const struct {
        const char *pattern;
        std::size_t matches;
    } globs[] = {{"*", 41},        {"GPIOB.*", 10},         {"GPIOB.PINCFG[*]", 8},
                 {"gpio?.idr", 3}, {"*.FIFO.LEVEL?", 6},    {"GPIOB.PINCFG[1]", 1},
                 {"GPIOB", 10},    {"UART.CH[AB].DATA", 0}, {"pincfg[1]", 3},
                 {"CHB.FIFO", 2}};
    for (const auto &g : globs)
        EXPECT_EQ(g.matches, svd::Matching(Board(), g.pattern).size()) << g.pattern;
}

TEST(Svd, AnUnknownNameGetsTheClosestNames)
{
    // The order matters: the name on the port that was typed comes first, then the same register
    // on the other ports.
    EXPECT_EQ((std::vector<std::string>{"GPIOB.IDR", "GPIOA.IDR", "GPIOC.IDR"}),
              svd::Closest(Board(), "GPIOB.IRD"));
    // With the register spelled right and one letter of the field missing, the field's full name
    // is the only suggestion.
    EXPECT_EQ((std::vector<std::string>{"GPIOB.PINCFG[5].PULL"}),
              svd::Closest(Board(), "GPIOB.PINCFG[5].PUL"));
    // Eight elements of the array fit this start equally well, but only the first three are
    // offered.
    EXPECT_EQ((std::vector<std::string>{"GPIOB.PINCFG[0]", "GPIOB.PINCFG[1]", "GPIOB.PINCFG[2]"}),
              svd::Closest(Board(), "gpiob.pincf"))
        << "a name cut short";
    EXPECT_TRUE(svd::Closest(Board(), "NOTHING.LIKE.IT").empty());
    // A group is a name, but no suggestion where a register is wanted.
    EXPECT_EQ((std::vector<std::string>{"GPIOA", "GPIOC"}), svd::Closest(Board(), "gpiob"));
}

// Parses a text and returns the device, with the error in its own argument. The error is cleared
// first, so an empty one afterwards means success. Each refused text is also checked here to have
// left no registers behind, so callers needn't repeat that. The text buffer is gone on return, so
// the device must not depend on it.
svd::Device Parsed(const std::string &svd, std::string &error)
{
    std::vector<char> text(svd.begin(), svd.end());
    svd::Device d;
    error.clear();
    if (!svd::Parse(text, d, error)) {
        EXPECT_TRUE(d.registers.empty());
    }
    return d;
}

// A peripheral P at 0 holding `inside` (after a line break, so that what
// inside says is on line 2).
std::string Peripheral(const std::string &inside)
{
    return "<device><peripherals><peripheral><name>P</name><baseAddress>0</baseAddress>\n" +
           inside + "</peripheral></peripherals></device>";
}

std::string Registers(const std::string &inside)
{
    return Peripheral("<registers>" + inside + "</registers>");
}

// Not the lookup of the same name above: with two arguments this writes a register element as
// text, with one it finds a register on the board.
std::string Reg(const std::string &name, const std::string &inside)
{
    return "<register><name>" + name + "</name>" + inside + "</register>";
}

// Puts a warning in the form that a refusal's error already has, so both kinds of table can hold
// whole lines.
std::string Line(const svd::Warning &w)
{
    return "line " + std::to_string(w.line) + ": " + w.what;
}

// error is the complete expected line, compared exactly, so a change to the wording or to the line
// number counted fails the case.
struct Refusal {
    const char *name;
    std::string text;
    const char *error;
};
void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

class Refused : public ::testing::TestWithParam<Refusal> {};

// Only a file that isn't SVD, or one past a bound, is refused: one line,
// where and what.
TEST_P(Refused, WithOneLineThatSaysWhereAndWhat)
{
    std::string error;
    // The returned device is not needed: Parsed has already checked that it holds no registers.
    Parsed(GetParam().text, error);
    EXPECT_EQ(GetParam().error, error);
}

// Writes all the opening tags and then all the closing ones, so the text is well-formed at any
// depth and only the depth can be what is refused.
std::string Nested(const std::string &open, const std::string &close, int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

// The numbers sit just past their bounds. 0x10000000000000000 and 18446744073709551616 are both
// 2^64, and 17179869184G is 2^34 times 2^30, which is 2^64 again. A dim of 4294967296 would be 0
// if cut to 32 bits, and the range from 0 to 2^64 - 1 has a count that wraps to 0 in 64 bits. For
// nested arrays the product counts: 65536 is allowed alone, but 65536 times 65536 is not, nor is
// 1000 registers in 2000 derived peripherals.
INSTANTIATE_TEST_SUITE_P(
    Svd, Refused,
    ::testing::Values(
        Refusal{"NotXml", "<device>\n<peripherals>\n</device>",
                "line 3: not well-formed XML: unexpected end of data"},
        Refusal{"NotSvd", "<html/>", "not an SVD file: it has no <device>"},
        // Deep enough to overflow the stack in a recursive parser.
        Refusal{"NestedTooDeep",
                Registers("\n" + Nested("<cluster><name>C</name><addressOffset>0</addressOffset>",
                                        "</cluster>", 50000)),
                "line 3: elements nest deeper than 64 levels"},
        Refusal{"NumberPast64Bits",
                Registers(Reg("R", "\n<addressOffset>0x10000000000000000</addressOffset>")),
                "line 3: <addressOffset> '0x10000000000000000' is past 64 bits"},
        Refusal{"DecimalPast64Bits",
                Registers(Reg("R", "<addressOffset>0</addressOffset><fields>\n<field><name>F"
                                   "</name><bitOffset>18446744073709551616</bitOffset></field>"
                                   "</fields>")),
                "line 3: <bitOffset> '18446744073709551616' is past 64 bits"},
        Refusal{"ScaledPast64Bits", Peripheral("\n<resetValue>17179869184G</resetValue>"),
                "line 3: <resetValue> '17179869184G' is past 64 bits"},
        Refusal{"DimIndexRangeOfAllNumbers",
                Registers(Reg("R%s", "<dim>3</dim><dimIncrement>4</dimIncrement>\n"
                                     "<dimIndex>0-18446744073709551615</dimIndex>"
                                     "<addressOffset>0</addressOffset>")),
                "line 3: <dimIndex> '0-18446744073709551615' is a range past 1048576 elements"},
        Refusal{"HugeDim",
                Registers(Reg("R%s", "\n<dim>4294967296</dim><dimIncrement>4"
                                     "</dimIncrement><addressOffset>0</addressOffset>")),
                "line 3: <dim> of 4294967296 is past 1048576 elements"},
        Refusal{"NestedDims",
                Registers("<cluster><name>C%s</name><dim>65536</dim><dimIncrement>0</dimIncrement>"
                          "<addressOffset>0</addressOffset>\n" +
                          Reg("R%s", "<dim>65536</dim><dimIncrement>4</dimIncrement>"
                                     "<addressOffset>0</addressOffset>") +
                          "</cluster>"),
                "line 2: arrays here make more than 1048576 registers"},
        Refusal{"DerivedPeripheralsMultiply",
                "<device><peripherals><peripheral><name>A</name><baseAddress>0</baseAddress>"
                "<registers>" +
                    Reg("R%s", "<dim>1000</dim><dimIncrement>4</dimIncrement>"
                               "<addressOffset>0</addressOffset>") +
                    "</registers></peripheral>\n<peripheral derivedFrom=\"A\"><name>B%s</name>"
                    "<dim>2000</dim><dimIncrement>0</dimIncrement><baseAddress>0</baseAddress>"
                    "</peripheral></peripherals></device>",
                "line 2: arrays and derived peripherals make more than 1048576 registers"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Svd, APeripheralChainIsCountedBeforeAnythingIsBuilt)
{
    // Each of 20000 peripherals derives from the next, the last an array
    // at the bound: refused on the count, not after building it 64 times.
    // (uartmem-svd-bench times it.)
    std::string wide = "<device><peripherals>";
    // P0 derives from P1, P1 from P2 and so on, each base coming later in the file than what
    // derives from it. Only P20000 has registers of its own, so every count has to come down the
    // whole chain.
    for (int i = 0; i < 20000; ++i)
        wide += "<peripheral derivedFrom=\"P" + std::to_string(i + 1) + "\"><name>P" +
                std::to_string(i) + "</name><baseAddress>0</baseAddress></peripheral>";
    wide += "<peripheral><name>P20000</name><baseAddress>0</baseAddress><registers>" +
            Reg("R%s", "<dim>1048576</dim><dimIncrement>0</dimIncrement>"
                       "<addressOffset>0</addressOffset>") +
            "</registers></peripheral></peripherals></device>";
    std::string error;
    Parsed(wide, error);
    EXPECT_EQ("line 1: arrays and derived peripherals make more than 1048576 registers", error);
}

struct Tolerated {
    const char *name;
    std::string text;
    // Full names in the order they are built, peripheral first, such as P.OK.
    std::vector<std::string> registers; // what is kept
    const char *warning;                // the first, "" for none
};
void PrintTo(const Tolerated &t, std::ostream *os)
{
    *os << t.name;
}

class Tolerance : public ::testing::TestWithParam<Tolerated> {};

// What a person can see past is taken with a warning; what can't be used
// is dropped with one, and the rest of the file still loads.
TEST_P(Tolerance, KeepsWhatItCanAndSaysWhat)
{
    // Checked in this order: the text was accepted, the registers kept are the right ones, and the
    // first warning says why anything is missing.
    std::string error;
    const svd::Device d = Parsed(GetParam().text, error);
    // Stops here on a refusal. A refused text also leaves no registers, which would pass for a
    // case that expects none, such as peripherals in a cycle.
    ASSERT_EQ("", error);
    std::vector<std::string> names;
    for (const svd::Register &r : d.registers)
        names.push_back(r.name);
    EXPECT_EQ(GetParam().registers, names);
    EXPECT_EQ(GetParam().warning, d.warnings.empty() ? std::string() : Line(d.warnings.front()));
    // These cases give few enough warnings that all are kept, so the list and the count must
    // agree. They part only when there are more than the list takes.
    EXPECT_EQ(d.warnings.size(), d.warningCount);
}

// A sound register to put beside a broken one: finding P.OK in the result shows that the reader
// went on after dropping the other.
const std::string OK = Reg("OK", "<addressOffset>0x40</addressOffset>");

// Puts one field F in an 8-bit register R, with OK after it. Valid bits are 0 to 7, so [9:8]
// starts outside and is dropped, while 6 to 36 starts inside and is cut to 6 to 7. A bit offset of
// 4294967297 is 2^32 + 1, which would pass as bit 1 if cut to 32 bits. In each case R itself
// stays: a bad field costs only the field.
std::string Field(const std::string &inside)
{
    return Registers(Reg("R", "<addressOffset>0</addressOffset><size>8</size><fields><field>"
                              "<name>F</name>" +
                                  inside + "</field></fields>") +
                     OK);
}

// A size of 0x100000020 is 2^32 + 32, which would pass as 32 if it were cut to 32 bits. At
// 0xFFFFFFFC a 4-byte register ends exactly at 4 GiB and is kept, while an 8-byte one runs past it
// and is dropped. An inherited reset value wider than R is narrowed without a warning, so the
// first warning is about S, which states its own. A dimIndex must name as many elements as dim
// says, or the whole array is dropped. An empty warning means there must be none at all.
INSTANTIATE_TEST_SUITE_P(
    Svd, Tolerance,
    ::testing::Values(
        Tolerated{"BadNumber",
                  Registers(Reg("R", "\n<addressOffset>0xZ</addressOffset>") + OK),
                  {"P.OK"},
                  "line 3: <addressOffset> is not a number: '0xZ': register 'R' dropped"},
        Tolerated{"NoOffset",
                  Registers(Reg("R", "") + OK),
                  {"P.OK"},
                  "line 2: <register> has no <addressOffset>: register 'R' dropped"},
        Tolerated{"UnknownBasePeripheral",
                  "<device><peripherals><peripheral derivedFrom=\"X\"><name>Q</name>"
                  "<baseAddress>0</baseAddress></peripheral><peripheral><name>P</name>"
                  "<baseAddress>0</baseAddress><registers>" +
                      OK + "</registers></peripheral></peripherals></device>",
                  {"P.OK"},
                  "line 1: peripheral 'Q' derives from 'X', which the file does not have: "
                  "peripheral 'Q' dropped"},
        Tolerated{"PeripheralsInACycle",
                  "<device><peripherals><peripheral derivedFrom=\"B\"><name>A</name>"
                  "<baseAddress>0</baseAddress></peripheral>\n<peripheral derivedFrom=\"A\">"
                  "<name>B</name><baseAddress>0</baseAddress><registers>" +
                      OK + "</registers></peripheral></peripherals></device>",
                  {},
                  "line 1: peripheral 'A' derives from 'B' in a cycle: peripheral 'A' dropped"},
        Tolerated{"UnknownBaseRegister",
                  Registers("<register derivedFrom=\"Q\"><name>R</name><addressOffset>0"
                            "</addressOffset></register>" +
                            OK),
                  {"P.OK"},
                  "line 2: register 'R' derives from 'Q', which the file does not have (or "
                  "derives again): register 'R' dropped"},
        Tolerated{"RegistersDerivedInACycle",
                  Registers("<register derivedFrom=\"S\"><name>R</name><addressOffset>0"
                            "</addressOffset></register><register derivedFrom=\"R\"><name>S"
                            "</name><addressOffset>4</addressOffset></register>" +
                            OK),
                  {"P.OK"},
                  "line 2: register 'R' derives from 'S', which the file does not have (or "
                  "derives again): register 'R' dropped"},
        Tolerated{"UnknownEnumeration",
                  Field("<bitOffset>0</bitOffset><enumeratedValues "
                        "derivedFrom=\"Nope\"/>"),
                  {"P.R", "P.OK"},
                  "line 2: <enumeratedValues> derives from 'Nope', which the file does not have: "
                  "dropped"},
        Tolerated{"FieldStartsPastItsRegister",
                  Field("<bitRange>[9:8]</bitRange>"),
                  {"P.R", "P.OK"},
                  "line 2: field 'F' starts at bit 8, past its 8-bit register: dropped"},
        Tolerated{"FieldRunsPastItsRegister",
                  Field("<lsb>6</lsb><msb>36</msb>"),
                  {"P.R", "P.OK"},
                  "line 2: field 'F' runs past its 8-bit register: kept as its bits 6 to 7"},
        Tolerated{"BitOffsetPast32Bits",
                  Field("<bitOffset>4294967297</bitOffset>"),
                  {"P.R", "P.OK"},
                  "line 2: field 'F' starts at bit 4294967297, past any register: field dropped"},
        Tolerated{"BitRangeLsbFirst",
                  Field("<bitRange>[ 1 : 6 ]</bitRange>"),
                  {"P.R", "P.OK"},
                  "line 2: field 'F' has its msb below its lsb: taken as bits 1 to 6"},
        Tolerated{"BadBitRange",
                  Field("<bitRange>[1-2]</bitRange>"),
                  {"P.R", "P.OK"},
                  "line 2: <bitRange> is not [msb:lsb]: '[1-2]': field dropped"},
        Tolerated{
            "SizePast32Bits",
            Registers(Reg("R", "<addressOffset>0</addressOffset><size>0x100000020</size>") + OK),
            {"P.OK"},
            "line 2: <register> of 4294967328 bits (a register has 8, 16, 32 or 64): "
            "register 'R' dropped"},
        Tolerated{"SizeOf24",
                  Registers(Reg("R", "<addressOffset>0</addressOffset><size>24</size>") + OK),
                  {"P.OK"},
                  "line 2: <register> of 24 bits (a register has 8, 16, 32 or 64): register 'R' "
                  "dropped"},
        Tolerated{"ResetValueWiderThanItsRegister",
                  Peripheral("<resetValue>0xFFFFFFFF</resetValue><registers>" +
                             Reg("R", "<addressOffset>0</addressOffset><size>8</size>") +
                             Reg("S", "<addressOffset>4</addressOffset><size>16</size>"
                                      "<resetValue>0x12345</resetValue>") +
                             "</registers>"),
                  {"P.R", "P.S"},
                  "line 2: <resetValue> of register 'S' is wider than 16 bits: its low bits taken"},
        Tolerated{"RegisterPast4GiB",
                  "<device><peripherals><peripheral><name>P</name><baseAddress>0xFFFFFFFC"
                  "</baseAddress><registers>\n" +
                      Reg("R", "<addressOffset>0</addressOffset><size>64</size>") +
                      Reg("S", "<addressOffset>0</addressOffset>") +
                      "</registers></peripheral></peripherals></device>",
                  {"P.S"},
                  "line 2: register 'P.R' lies past 4 GiB: dropped"},
        Tolerated{"DimIndexOfAnotherSize",
                  Registers(Reg("R%s", "<dim>3</dim><dimIncrement>4</dimIncrement><dimIndex>A,B"
                                       "</dimIndex><addressOffset>0</addressOffset>") +
                            OK),
                  {"P.OK"},
                  "line 2: <dimIndex> 'A,B' names 2 elements, not <dim>'s 3: register 'R%s' "
                  "dropped"},
        Tolerated{"DimIndexLettersPastZ",
                  Registers(Reg("R%s", "<dim>3</dim><dimIncrement>4</dimIncrement><dimIndex>A-\x7f"
                                       "</dimIndex><addressOffset>0</addressOffset>") +
                            OK),
                  {"P.OK"},
                  "line 2: <dimIndex> 'A-?' is no list or range: register 'R%s' dropped"},
        Tolerated{"AccessOfNoKnownKind",
                  Peripheral("<access>sometimes</access><registers>" + OK + "</registers>"),
                  {"P.OK"},
                  "line 2: <access> 'sometimes' is not one SVD has: taken as read-write"},
        Tolerated{"AccessInAnotherCase",
                  Peripheral("<access>read-writeonce</access><registers>" + OK + "</registers>"),
                  {"P.OK"},
                  "line 2: <access> 'read-writeonce' taken as read-writeOnce"},
        Tolerated{"AddressBlockPast4GiB",
                  Peripheral("<addressBlock><offset>0</offset><size>0x200000000</size><usage>"
                             "registers</usage></addressBlock><registers>" +
                             OK + "</registers>"),
                  {"P.OK"},
                  ""},
        Tolerated{"DerivedClusters",
                  Registers("<cluster><name>A</name><addressOffset>0x10</addressOffset>" +
                            Reg("R", "<addressOffset>4</addressOffset>") +
                            "</cluster><cluster derivedFrom=\"A\"><name>B</name><addressOffset>"
                            "0x20</addressOffset></cluster><cluster derivedFrom=\"P.A\"><name>C"
                            "</name><addressOffset>0x30</addressOffset></cluster>"),
                  {"P.A.R", "P.B.R", "P.C.R"},
                  ""},
        Tolerated{"ClusterDerivedFromOneThatHoldsIt",
                  Registers("<cluster><name>A</name><addressOffset>0</addressOffset>" + OK +
                            "\n<cluster derivedFrom=\"A\"><name>B</name><addressOffset>0"
                            "</addressOffset></cluster></cluster>"),
                  {"P.A.OK"},
                  "line 3: cluster 'B' derives from 'A', which the file does not have (or "
                  "derives again, or holds it): cluster 'B' dropped"},
        Tolerated{"ClustersDerivedRoundEachOther",
                  Registers("<cluster><name>X</name><addressOffset>0</addressOffset>" + OK +
                            "<cluster derivedFrom=\"P.Y\"><name>A</name><addressOffset>0"
                            "</addressOffset></cluster></cluster>\n<cluster><name>Y</name>"
                            "<addressOffset>0</addressOffset><cluster derivedFrom=\"P.X\"><name>"
                            "B</name><addressOffset>0</addressOffset></cluster></cluster>"),
                  {"P.X.OK", "P.Y.B.OK"},
                  "line 3: cluster 'B' derives from 'P.X' in a cycle: cluster 'B' dropped"},
        Tolerated{"NoPeripherals",
                  "<device><name>D</name></device>",
                  {},
                  "line 1: <device> has no <peripherals>"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Svd, AFieldPastItsRegisterIsCutToFitAndFlagged)
{
    std::string error;
    const svd::Device d = Parsed(Field("<lsb>6</lsb><msb>36</msb>"), error);
    ASSERT_EQ(2u, d.registers.size()) << error;
    // Bits 6 to 36 are 31 bits wide, of which only 6 and 7 exist in the 8-bit register, so the
    // width becomes 2. The flag lets a user of the field know that it isn't as the file states it.
    const svd::Field &f = d.registers[0].layout->fields.at(0);
    EXPECT_EQ(6u, f.lsb);
    EXPECT_EQ(2u, f.width);
    EXPECT_TRUE(f.clipped);
}

TEST(Svd, SchemaWordsMatchWhateverTheirCase)
{
    std::string error;
    const svd::Device d = Parsed(
        Registers(Reg("R", "<addressOffset>0</addressOffset><access>READ-ONLY</access>"
                           "<readAction>Clear</readAction><fields><field><name>F</name>"
                           "<bitOffset>0</bitOffset><modifiedWriteValues>OneToClear"
                           "</modifiedWriteValues><access>write-Only</access></field></fields>")),
        error);
    ASSERT_EQ(1u, d.registers.size()) << error;
    const svd::Register &r = d.registers[0];
    EXPECT_EQ(svd::Access::READ_ONLY, r.access);
    EXPECT_EQ(svd::ReadEffect::CLEAR, r.read);
    EXPECT_EQ(svd::WriteEffect::ONE_TO_CLEAR, r.layout->fields[0].write);
    EXPECT_EQ(svd::Access::WRITE_ONLY, r.layout->fields[0].access);
    // One for each of the four words in an unexpected case: READ-ONLY, Clear, OneToClear and
    // write-Only. They are understood, but not silently.
    EXPECT_EQ(4u, d.warningCount);
}

TEST(Svd, WarningsAreAFewLinesAndACountEachElementOnce)
{
    // 20 registers without an offset, each in an array of 3 and in two
    // derived peripherals: one warning each, and only the first few kept.
    std::string regs;
    for (int i = 0; i < 20; ++i)
        regs += "\n" +
                Reg("R" + std::to_string(i) + "%s", "<dim>3</dim><dimIncrement>4</dimIncrement>");
    std::string error;
    const svd::Device d = Parsed(
        "<device><peripherals><peripheral><name>A</name><baseAddress>0</baseAddress><registers>" +
            regs +
            "</registers></peripheral><peripheral derivedFrom=\"A\"><name>B</name>"
            "<baseAddress>0x100</baseAddress></peripheral></peripherals></device>",
        error);
    EXPECT_EQ("", error);
    // Counted by element in the file, not by copy: 20 registers times 3 array elements in A and in
    // B would be 120. The names in the warnings keep their %s for the same reason.
    EXPECT_EQ(20u, d.warningCount);
    // The list stops at five while the count goes on to 20, so the number left out can still be
    // told.
    ASSERT_EQ(5u, d.warnings.size());
    EXPECT_EQ("line 2: <register> has no <addressOffset>: register 'R0%s' dropped",
              Line(d.warnings[0]));
    EXPECT_EQ("line 6: <register> has no <addressOffset>: register 'R4%s' dropped",
              Line(d.warnings[4]));
}

TEST(Svd, SixtyFourBitRegistersAndTheirFields)
{
    std::string error;
    const svd::Device d =
        Parsed(Registers(Reg("TIME", "<addressOffset>8</addressOffset><size>64</size><resetValue>"
                                     "0x123456789abcdef0</resetValue><fields><field><name>HI</name>"
                                     "<bitRange>[63:32]</bitRange></field></fields>")),
               error);
    ASSERT_EQ(1u, d.registers.size()) << error;
    EXPECT_EQ(64u, d.registers[0].size);
    // The value fills both halves, so a reset value held in 32 bits anywhere on the way would come
    // out as 0x9abcdef0.
    EXPECT_EQ(0x123456789abcdef0u, d.registers[0].resetValue);
    EXPECT_EQ(32u, d.registers[0].layout->fields[0].lsb);
    // A field that reaches bit 63 is within its register here and must not be reported or cut as
    // if registers ended at bit 31.
    EXPECT_EQ(0u, d.warningCount);
}

TEST(Svd, AFileThatCannotBeReadIsNamedWithTheReason)
{
    svd::Device d;
    std::string error;
    // The reasons are the system's own error texts, put after the path as it was given. The same
    // error string is used for both loads, so the second has to replace what the first left.
    EXPECT_FALSE(svd::Load(UARTMEM_SVD_FIXTURES "/none.svd", d, error));
    EXPECT_EQ(UARTMEM_SVD_FIXTURES "/none.svd: No such file or directory", error);
    // On Linux a directory can be opened for reading and fails only when it is read, so this
    // covers an error after a successful open.
    EXPECT_FALSE(svd::Load(UARTMEM_SVD_FIXTURES, d, error));
    EXPECT_EQ(UARTMEM_SVD_FIXTURES ": Is a directory", error);
}

} // namespace
