// The live view's names and guards without a server: what a name reads,
// how it shows, what a write sends, and which requests the guard lets in.
#include "catalog.h"
#include "guard.h"

#include "debuginfo/reader.h"
#include "svd/reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

struct Fixture : testing::Test {
    svd::Device device;
    debuginfo::Info types;
    live::Catalog catalog;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(svd::Load(UARTMEM_LIVE_SVD, device, error)) << error;
        std::ifstream in(UARTMEM_LIVE_ELF, std::ios::binary);
        const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
        ASSERT_TRUE(debuginfo::Parse(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                     bytes.size(), types, error))
            << error;
        catalog = {&device, &types, false};
    }

    live::Item Resolved(const std::string &name)
    {
        live::Item item;
        std::string error;
        EXPECT_TRUE(live::Resolve(catalog, name, item, error)) << name << ": " << error;
        return item;
    }
};

TEST_F(Fixture, NamesResolveToTheirWordsOrSayWhyNot)
{
    EXPECT_EQ(Resolved("SCB.CPUID").words, std::vector<std::uint32_t>{0xE000ED00});
    EXPECT_EQ(Resolved("PWM.CTRL.MODE").words, std::vector<std::uint32_t>{0x20008000});
    EXPECT_EQ(Resolved("0x20000001").words, std::vector<std::uint32_t>{0x20000000});
    // A FIFO is read when asked for once, by name; never sampled.
    live::Item fifo;
    std::string why;
    EXPECT_TRUE(live::Resolve(catalog, "PWM.FIFO", fifo, why, true)) << why;
    const live::Item gain = Resolved("config.gain");
    EXPECT_TRUE(gain.variable);
    EXPECT_EQ(gain.words.size(), 1u);
    const std::pair<const char *, const char *> refused[] = {
        {"PWM.FIFO", "PWM.FIFO is not read: its read has an effect"},
        {"config", "config is struct config: watch its members"},
        {"sensors", "watch its members"},
        {"*selected", "not through pointers"},
        {"local", "local of tick()"},
        {"NOPE.X", "no register, field or variable is called NOPE.X"},
    };
    for (const auto &[name, why] : refused) {
        live::Item item;
        std::string error;
        EXPECT_FALSE(live::Resolve(catalog, name, item, error)) << name;
        EXPECT_NE(error.find(why), std::string::npos) << name << ": " << error;
    }
}

TEST_F(Fixture, ValuesShowAsGetShowsThem)
{
    const live::Words words = {{0xE000ED00, 0x410FC231}, {0x20008000, 0x00003202}};
    const live::Json cpuid = live::Show(catalog, Resolved("SCB.CPUID"), words);
    EXPECT_EQ(cpuid["value"], 0x410FC231u);
    EXPECT_EQ(cpuid["text"], "0x410fc231");
    EXPECT_EQ(cpuid["fields"][1]["name"], "PARTNO");
    EXPECT_EQ(cpuid["fields"][1]["value"], 0xC23u);
    const live::Json mode = live::Show(catalog, Resolved("PWM.CTRL.MODE"), words);
    EXPECT_EQ(mode["value"], 2u);
    EXPECT_EQ(mode["fields"][0]["enum"], "Centre");
    EXPECT_EQ(live::Number(catalog, Resolved("PWM.CTRL.DUTY"), words), 0x32);

    const live::Item level = Resolved("config.level");
    live::Words config = {{level.words[0], 0xFEu << (8 * (level.place.address & 3))}};
    const live::Json shown = live::Show(catalog, level, config);
    EXPECT_EQ(shown["value"], -2);
    EXPECT_EQ(shown["enum"], "LEVEL_LOW");
    EXPECT_EQ(shown["text"], "LEVEL_LOW");
    EXPECT_TRUE(std::isnan(live::Number(catalog, Resolved("config.name"), config)));
}

TEST_F(Fixture, WritesFollowSetsRules)
{
    live::Writing w;
    std::string error;
    // A field: its register read first, the other field kept.
    ASSERT_TRUE(live::PlanWrite(catalog, "PWM.CTRL.MODE", "Edge", w, error)) << error;
    EXPECT_EQ(w.readFirst, std::vector<std::uint32_t>{0x20008000});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    ASSERT_TRUE(live::Compose(catalog, w, {{0x20008000, 0x3202}}, out, error)) << error;
    EXPECT_EQ(out, (decltype(out){{0x20008000, 0x3201}}));
    // A bitfield: a read-modify-write of its word.
    ASSERT_TRUE(live::PlanWrite(catalog, "config.channel", 2, w, error)) << error;
    const std::uint32_t word = w.readFirst.at(0);
    ASSERT_TRUE(live::Compose(catalog, w, {{word, 0xFFFFFFFFu}}, out, error)) << error;
    EXPECT_EQ(out.at(0).second, 0xFFFFFFF5u); // bits 1-3 = 2, the rest as read

    const std::tuple<const char *, live::Json, const char *> refused[] = {
        {"SCB.CPUID", 1, "SCB.CPUID is read-only"},
        {"PWM.CTRL.MODE", "Sideways", "is not a value of PWM.CTRL.MODE (2 bits, or a name)"},
        {"config.mode", "BOGUS", "its names: MODE_IDLE"},
        {"s8", -1, "s8 shares its word with s16"},
        {"config.gain", live::Json::array(), "a value is a number, true/false or text"},
    };
    for (const auto &[name, value, why] : refused) {
        EXPECT_FALSE(live::PlanWrite(catalog, name, value, w, error)) << name;
        EXPECT_NE(error.find(why), std::string::npos) << name << ": " << error;
    }
    catalog.readOnly = true;
    EXPECT_FALSE(live::PlanWrite(catalog, "config.gain", 1.5, w, error));
    EXPECT_EQ(error, "the server is read-only (--read-only): writes are refused");
}

TEST_F(Fixture, TreesListWhatThePageOffers)
{
    const live::Json registers = live::Registers(catalog);
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(registers[1]["name"], "PWM");
    EXPECT_NE(registers[1]["registers"][2]["unread"].get<std::string>(), ""); // the FIFO
    EXPECT_EQ(registers[1]["registers"][0]["fields"][0]["values"][2]["name"], "Centre");
    const live::Json variables = live::Variables(catalog);
    const auto config = std::find_if(variables.begin(), variables.end(),
                                     [](const live::Json &v) { return v["name"] == "config"; });
    ASSERT_NE(config, variables.end());
    const live::Json &channel = (*config)["scalars"][3];
    EXPECT_EQ(channel["name"], "config.channel");
    EXPECT_EQ(channel["max"], 7);
    EXPECT_EQ((*config)["scalars"][0]["values"][2]["name"], "MODE_FAULT");
}

TEST(Guard, HostsOriginsAndTokens)
{
    const std::vector<std::string> loop = live::HostsFor("127.0.0.1", 8080);
    const std::pair<const char *, bool> hosts[] = {
        {"127.0.0.1:8080", true},  {"localhost:8080", true},
        {"LOCALHOST:8080", true},  {"[::1]:8080", true},
        {"127.0.0.1:8081", false}, {"evil.example:8080", false},
        {"127.0.0.1", false},      {"", false},
    };
    for (const auto &[host, ok] : hosts)
        EXPECT_EQ(live::HostAllowed(loop, host), ok) << host;
    const std::pair<const char *, bool> origins[] = {
        {"", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:8080", true},
        {"http://evil.example", false},
        {"https://127.0.0.1:8080", false},
        {"null", false},
        {"http://127.0.0.1:8080.evil.example", false},
    };
    for (const auto &[origin, ok] : origins)
        EXPECT_EQ(live::OriginAllowed(loop, origin), ok) << origin;
    EXPECT_EQ(live::HostsFor("192.168.1.5", 80), std::vector<std::string>{"192.168.1.5:80"});
    const std::string token = live::NewToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, live::NewToken());
    EXPECT_TRUE(live::SameToken(token, token));
    EXPECT_FALSE(live::SameToken(token, token.substr(0, 31)));
    EXPECT_FALSE(live::SameToken(token, ""));
}

} // namespace
