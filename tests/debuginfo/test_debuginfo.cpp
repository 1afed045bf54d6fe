// The type reader on firmware that GCC and Clang built in the test build
// (UARTMEM_DEBUGINFO_FILES, one ELF file a compiler and DWARF version),
// with the values typed.c gives its variables decoded from the image's own
// bytes, and the paths, codecs and refusals on top of it.
#include "debuginfo/layout.h"
#include "debuginfo/reader.h"
#include "debuginfo/values.h"
#include "image/elf.h"
#include "image/image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using debuginfo::Info;
using debuginfo::Place;

image::Bytes FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return image::Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Builds()
{
    std::vector<std::string> names;
    std::stringstream list(UARTMEM_DEBUGINFO_BUILDS);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

struct Firmware {
    image::Bytes file;
    Info info;
    image::Image image;
};

const Firmware &Load(const std::string &build)
{
    static std::map<std::string, Firmware> loaded;
    auto found = loaded.find(build);
    if (found != loaded.end())
        return found->second;
    Firmware &f = loaded[build];
    f.file = FileBytes(std::string(UARTMEM_DEBUGINFO_FILES) + "/" + build + ".elf");
    std::string error;
    EXPECT_TRUE(debuginfo::Parse(f.file.data(), f.file.size(), f.info, error)) << error;
    f.image = image::Read(image::Format::Elf, f.file.data(), f.file.size()).image;
    return f;
}

// The image's bytes at [address, address + n), as the target holds them
// before the firmware runs.
std::vector<std::uint8_t> BytesAt(const image::Image &im, std::uint64_t address, std::uint64_t n)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t a = address; a < address + n; ++a)
        for (const image::Segment &s : im.segments)
            if (a >= s.address && a < s.address + s.bytes.size())
                bytes.push_back(s.bytes[a - s.address]);
    EXPECT_EQ(bytes.size(), n) << "at " << address;
    return bytes;
}

Place Found(const Info &info, const std::string &path)
{
    const debuginfo::Lookup l = debuginfo::Find(info, path);
    EXPECT_EQ(l.error, "") << path;
    return l.place;
}

std::string Shown(const Firmware &f, const Place &p)
{
    return debuginfo::Show(
        debuginfo::Decode(f.info, p, BytesAt(f.image, p.address, debuginfo::BytesOf(f.info, p))));
}

class Builds_ : public testing::TestWithParam<std::string> {};

// Each variable at the address the symbol table gives it.
TEST_P(Builds_, AddressesAgreeWithTheSymbolTable)
{
    const Firmware &f = Load(GetParam());
    const image::Symbols symbols = image::ReadElfSymbols(f.file.data(), f.file.size());
    std::size_t checked = 0;
    for (const debuginfo::Variable &v : f.info.variables)
        for (const image::Symbol &s : symbols.symbols)
            if (s.name == v.name || s.name.rfind(v.name + ".", 0) == 0 || // GCC's calls.0
                s.name == v.function + "." + v.name) {                    // Clang's tick.calls
                EXPECT_EQ(s.address, v.address) << v.name;
                ++checked;
            }
    EXPECT_GE(checked, 18u);
}

TEST_P(Builds_, ValuesDecodeAsTheSourceWroteThem)
{
    const Firmware &f = Load(GetParam());
    const std::pair<const char *, const char *> cases[] = {
        {"config.mode", "MODE_RUNNING"},
        {"config.gain", "1.5"},
        {"config.ready", "1"},
        {"config.channel", "5"},
        {"config.offset", "-3"},
        {"config.enabled", "true"},
        {"config.name", "\"motor\""},
        {"config.raw", "287454020"},
        {"config.bytes[0]", "68"},
        {"config.level", "LEVEL_LOW"},
        {"sensors[2].current.a", "30"},
        {"sensors[0].current.a", "-100"},
        {"sensors[3].current.b", "65535"},
        {"sensors[0].scale", "0.5"},
        {"sensors[2].scale", "-1"},
        {"s8", "-8"},
        {"s16", "-1600"},
        {"s32", "-320000"},
        {"s64", "-6400000000"},
        {"u8", "200"},
        {"u16", "60000"},
        {"u32", "4000000000"},
        {"u64", "18000000000000000000"},
        {"ratio", "0.1"},
        {"flag", "true"},
        {"status", "4660"},
        {"grid[1][2]", "6"},
        {"grid[0][1]", "2"},
        {"hidden", "77"},
        {"typed.c:hidden", "77"},
        {"tick::calls", "3"},
    };
    for (const auto &[path, shown] : cases)
        EXPECT_EQ(Shown(f, Found(f.info, path)), shown) << path;
    // NAME[i] off an array is the i-th element of NAME's type.
    EXPECT_EQ(Found(f.info, "s16[1]").address, Found(f.info, "s16").address + 2);
    EXPECT_EQ(Found(f.info, "u32[0]").address, Found(f.info, "u32").address);
}

TEST_P(Builds_, APointerIsFollowedOneLevel)
{
    const Firmware &f = Load(GetParam());
    const debuginfo::Lookup l = debuginfo::Find(f.info, "*selected");
    ASSERT_EQ(l.error, "");
    ASSERT_TRUE(l.follow);
    const debuginfo::Value v =
        debuginfo::Decode(f.info, l.place, BytesAt(f.image, l.place.address, 4));
    ASSERT_EQ(v.kind, debuginfo::Value::Pointer);
    EXPECT_EQ(v.bits, Found(f.info, "sensors[2]").address);
    Place to;
    std::string error;
    ASSERT_TRUE(debuginfo::Pointee(f.info, l.place, v.bits, to, error)) << error;
    std::vector<Place> leaves;
    ASSERT_TRUE(debuginfo::Leaves(f.info, to, 100, leaves, error)) << error;
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(leaves[1].label, "*selected.current.a");
    EXPECT_EQ(Shown(f, leaves[1]), "30");

    const debuginfo::Lookup h = debuginfo::Find(f.info, "*handler");
    ASSERT_EQ(h.error, "");
    EXPECT_FALSE(debuginfo::Pointee(f.info, h.place, 0x100, to, error));
    EXPECT_NE(error.find("points to a function"), std::string::npos) << error;
}

TEST_P(Builds_, ABadPathSaysWhatIsWrong)
{
    const Firmware &f = Load(GetParam());
    const std::pair<const char *, const char *> cases[] = {
        {"local", "local is a local of tick(): it lives in a register or on the stack"},
        {"config.nope", "config has no member 'nope'; its members: mode, gain, ready"},
        {"sensors[4]", "sensors has 4 elements: [4] is past them"},
        {"sensors[1].current[0]", "sensors[1].current is not an array"},
        {"s8.x", "s8 is not a struct or union"},
        {"config.ready.x", "config.ready is a bitfield"},
        {"selected->id", "-> is not taken: *selected reads what it points to"},
        {"selected.id", "selected is a pointer: *selected reads"},
        {"*config", "config is not a pointer"},
        {"grid[1", "has a [ without its ]"},
        {"grid[-1]", "is not an index"},
        {"other.c:hidden", "no variable other.c:hidden"},
    };
    for (const auto &[path, error] : cases) {
        const debuginfo::Lookup l = debuginfo::Find(f.info, path);
        EXPECT_NE(l.error.find(error), std::string::npos) << path << ": " << l.error;
    }
    EXPECT_TRUE(debuginfo::Find(f.info, "nope").unknown);
    EXPECT_FALSE(debuginfo::Find(f.info, "local").unknown);
}

// What a set writes: the place's bytes, neighbours in a bitfield's kept.
TEST_P(Builds_, ValuesEncodeWithinTheirTypes)
{
    const Firmware &f = Load(GetParam());
    struct Case {
        const char *path, *typed, *shown; // shown empty: refused, typed's error holds error
        const char *error = "";
    };
    const Case cases[] = {
        {"s8", "-128", "-128"},
        {"s8", "0x80", "-128"},
        {"s8", "-129", "", "does not fit a signed 8-bit value"},
        {"s8", "128", "", "does not fit"},
        {"u8", "255", "255"},
        {"u8", "256", "", "does not fit an unsigned 8-bit value"},
        {"u8", "-1", "", "does not fit"},
        {"u64", "0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
        {"u64", "18446744073709551616", "", "is not a number"},
        {"s64", "-9223372036854775808", "-9223372036854775808"},
        {"config.channel", "7", "7"},
        {"config.channel", "8", "", "does not fit an unsigned 3-bit value"},
        {"config.offset", "-16", "-16"},
        {"config.offset", "-17", "", "does not fit a signed 5-bit value"},
        {"config.mode", "MODE_FAULT", "MODE_FAULT"},
        {"config.mode", "1", "MODE_RUNNING"},
        {"config.mode", "BOGUS", "", "its names: MODE_IDLE, MODE_RUNNING, MODE_FAULT"},
        {"config.level", "LEVEL_LOW", "LEVEL_LOW"},
        {"config.name", "\"hi\\n\"", "\"hi\\n\""},
        {"config.name", "twelve bytes", "\"twelve bytes\""},
        {"config.name", "thirteen byte", "", "past the array's 12"},
        {"config.name", "\\q", "", "has an escape other than"},
        {"config.gain", "-2.25", "-2.25"},
        {"config.gain", "1e39", "", "past a float's range"},
        {"ratio", "1e300", "1e+300"},
        {"ratio", "x", "", "is not a number"},
        {"flag", "false", "false"},
        {"flag", "2", "", "is not a bool"},
        {"selected", "0x20000010", "0x20000010"},
        {"config", "1", "", "config is struct config: set one of its members"},
        {"grid[0]", "1", "", "set one of its members or elements"},
    };
    for (const Case &c : cases) {
        const Place p = Found(f.info, c.path);
        std::vector<std::uint8_t> bytes =
            BytesAt(f.image, p.address, debuginfo::BytesOf(f.info, p));
        const std::vector<std::uint8_t> before = bytes;
        std::string error;
        const bool ok = debuginfo::Encode(f.info, p, c.typed, bytes, error);
        EXPECT_EQ(ok, *c.shown != '\0') << c.path << "=" << c.typed << ": " << error;
        if (ok)
            EXPECT_EQ(debuginfo::Show(debuginfo::Decode(f.info, p, bytes)), c.shown)
                << c.path << "=" << c.typed;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
    }
    // A bitfield's set leaves the others in its bytes as they were.
    const Place channel = Found(f.info, "config.channel");
    std::vector<std::uint8_t> bytes = BytesAt(f.image, channel.address, 2);
    std::string error;
    ASSERT_TRUE(debuginfo::Encode(f.info, channel, "2", bytes, error)) << error;
    for (const char *path : {"config.ready", "config.offset"}) {
        const Place p = Found(f.info, path);
        std::vector<std::uint8_t> mine = bytes;
        mine.resize(debuginfo::BytesOf(f.info, p));
        EXPECT_EQ(debuginfo::Show(debuginfo::Decode(f.info, p, mine)), Shown(f, p)) << path;
    }
}

TEST_P(Builds_, LayoutsAndSpellings)
{
    const Firmware &f = Load(GetParam());
    const Place config = Found(f.info, "config");
    bool truncated = true;
    const std::vector<debuginfo::Row> rows = debuginfo::Layout(f.info, config.type, 100, truncated);
    EXPECT_FALSE(truncated);
    std::string names;
    for (const debuginfo::Row &r : rows)
        names += std::string(r.depth, '>') + r.name + "@" + std::to_string(r.offset) + " ";
    EXPECT_EQ(names, "mode@0 gain@4 ready@8 channel@8 offset@8 enabled@12 name@13 @28 >raw@28 "
                     ">bytes@28 level@32 ");
    EXPECT_EQ(debuginfo::Layout(f.info, config.type, 3, truncated).size(), 3u);
    EXPECT_TRUE(truncated);
    const std::pair<const char *, const char *> spelled[] = {
        {"config", "struct config config"},     {"sensors", "struct sensor sensors[4]"},
        {"grid", "uint16_t grid[2][3]"},        {"selected", "struct sensor *selected"},
        {"handler", "void (*handler)()"},       {"status", "reg16 status"},
        {"config.name", "char config.name[12]"}};
    for (const auto &[path, text] : spelled)
        EXPECT_EQ(debuginfo::Spell(f.info, Found(f.info, path).type, path), text);
    EXPECT_EQ(debuginfo::Enumerators(f.info, Found(f.info, "config.level").type),
              "LEVEL_LOW=-2, LEVEL_HIGH=2");

    std::vector<Place> leaves;
    std::string error;
    ASSERT_TRUE(debuginfo::Leaves(f.info, config, 100, leaves, error)) << error;
    ASSERT_EQ(leaves.size(), 13u); // name is one text, bytes four numbers; the union's both
    EXPECT_EQ(leaves[8].label, "config.bytes[0]");
    EXPECT_FALSE(debuginfo::Leaves(f.info, Found(f.info, "sensors"), 15, leaves, error));
    EXPECT_NE(error.find("more than 15 values: name a member or an element"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Firmware, Builds_, testing::ValuesIn(Builds()), [](const auto &info) {
    std::string name = info.param;
    for (char &c : name)
        c = c == '-' ? '_' : c;
    return name;
});

// Text is always valid UTF-8: bytes that aren't come out as \xNN, and the
// escapes read back as the bytes.
TEST(Text, BytesThatAreNotUtf8AreEscaped)
{
    const Firmware &f = Load(Builds()[0]);
    const Place name = Found(f.info, "config.name");
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"a\\b\"", "a\\\\b\""},
        {"\xc3", "\\xc3"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\x01\x7f\n", "\\x01\\x7f\\n"},
    };
    for (const auto &[raw, text] : cases) {
        std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
        bytes.resize(12, 0);
        const debuginfo::Value v = debuginfo::Decode(f.info, name, bytes);
        EXPECT_EQ(v.text, text);
        std::string back;
        ASSERT_TRUE(debuginfo::Unescape(v.text, back));
        EXPECT_EQ(back, raw);
    }
}

TEST(Refused, FilesWithoutDebugInformation)
{
    Info info;
    std::string error;
    const image::Bytes plain = FileBytes(std::string(UARTMEM_IMAGE_FILES) + "/firmware.elf");
    EXPECT_FALSE(debuginfo::Parse(plain.data(), plain.size(), info, error));
    EXPECT_EQ(error, "no DWARF debug information (build the firmware with -g)");
    const std::string text = "not an ELF file at all";
    EXPECT_FALSE(debuginfo::Parse(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(),
                                  info, error));
    EXPECT_TRUE(info.variables.empty());
}

} // namespace
