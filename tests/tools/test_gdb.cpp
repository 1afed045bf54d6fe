// The GDB stub's framing and answers over a memory of our own.
#include "gdb_packet.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct FakeMemory {
    std::map<std::uint32_t, std::uint32_t> words;
    int reads = 0, writes = 0;
    bool fail = false;
    gdb::Memory Memory()
    {
        return {[this](std::uint32_t a, std::uint32_t n, std::vector<std::uint32_t> &out) {
                    ++reads;
                    out.clear();
                    for (std::uint32_t i = 0; i < n; ++i)
                        out.push_back(words[a + 4 * i]);
                    return !fail;
                },
                [this](std::uint32_t a, const std::vector<std::uint32_t> &in) {
                    ++writes;
                    for (std::size_t i = 0; i < in.size(); ++i)
                        words[a + 4 * static_cast<std::uint32_t>(i)] = in[i];
                    return !fail;
                }};
    }
};

TEST(GdbPacket, FramesAndTakesPacketsAcksAndBadChecksums)
{
    EXPECT_EQ(gdb::Frame("OK"), "$OK#9a");
    EXPECT_EQ(gdb::Frame("a#b"), "$a}\x03"
                                 "b#43");

    std::string in = std::string("+$OK#9a\x03") + "$OK#00" + "$X0,1:}\x03#" + "xx" + "$m0,4#fd$m0";
    std::vector<gdb::Incoming::Kind> kinds;
    std::vector<std::string> data;
    for (gdb::Incoming got = gdb::Take(in); got.kind != gdb::Incoming::NONE; got = gdb::Take(in)) {
        kinds.push_back(got.kind);
        data.push_back(got.data);
    }
    using K = gdb::Incoming;
    EXPECT_EQ(kinds, (std::vector<K::Kind>{K::ACK, K::PACKET, K::INTERRUPT, K::BAD_PACKET,
                                           K::BAD_PACKET, K::PACKET}));
    EXPECT_EQ(data[1], "OK");
    EXPECT_EQ(data[5], "m0,4");
    EXPECT_EQ(in, "$m0"); // a packet not yet whole waits
}

TEST(GdbPacket, AnswersForAMemoryOnlyStub)
{
    FakeMemory m;
    m.words[0] = 0x20001000;
    m.words[4] = 0x08000101;
    m.words[0x100] = 0x44332211;
    m.words[0x104] = 0x88776655;
    gdb::Stub stub;
    struct Case {
        const char *packet, *answer;
    };
    const Case cases[] = {
        {"?", "S05"},
        {"m100,4", "11223344"},
        {"m101,5", "2233445566"}, // any length and alignment
        {"m100,0", ""},
        {"mffffffff,2", "E00"}, // past 4 GiB
        {"m100", "E00"},
        {"p0", "00000000"},
        {"pd", "00100020"},  // sp from word 0
        {"pf", "00010008"},  // pc from word 1, its Thumb bit off
        {"p19", "00000001"}, // xpsr: Thumb
        {"P0=1", "E01"},
        {"c", "E01"},
        {"s", "E01"},
        {"vCont;c", "E01"},
        {"vCont?", ""},
        {"Z0,8000100,2", "E01"},
        {"Z2,20000000,4", "E01"},
        {"z1,8000100,2", "E01"},
        {"qAttached", "1"},
        {"qTStatus", ""},
        {"Hg0", "OK"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gdb::Answer(stub, c.packet, m.Memory()), c.answer) << c.packet;
    const std::string g = gdb::Answer(stub, "g", m.Memory());
    EXPECT_EQ(g.size(), 17u * 8);
    EXPECT_EQ(g.substr(13 * 8), "00100020"
                                "00000000"
                                "00010008"
                                "00000001");
    EXPECT_EQ(gdb::Answer(stub, "qXfer:features:read:target.xml:0,2000", m.Memory()).substr(0, 6),
              "l<?xml");
    m.fail = true;
    EXPECT_EQ(gdb::Answer(stub, "m100,4", m.Memory()), "E01");
    EXPECT_EQ(gdb::Answer(stub, "g", m.Memory()), "E01");
}

TEST(GdbPacket, WritesOfAnyAlignmentChangeOnlyTheirBytes)
{
    struct Case {
        const char *packet;
        std::uint32_t at100, at104;
        int reads; // words read first, for the parts only partly covered
    };
    const Case cases[] = {
        {"M100,4:aabbccdd", 0xddccbbaa, 0x88776655, 0},
        {"M101,1:ee", 0x4433ee11, 0x88776655, 1},
        {"M102,4:01020304", 0x02012211, 0x88770403, 2},
        {"X103,2:\x7f\x80", 0x7f332211, 0x88776680, 2},
    };
    for (const Case &c : cases) {
        FakeMemory m;
        m.words[0x100] = 0x44332211;
        m.words[0x104] = 0x88776655;
        gdb::Stub stub;
        EXPECT_EQ(gdb::Answer(stub, c.packet, m.Memory()), "OK") << c.packet;
        EXPECT_EQ(m.words[0x100], c.at100) << c.packet;
        EXPECT_EQ(m.words[0x104], c.at104) << c.packet;
        EXPECT_EQ(m.reads, c.reads) << c.packet;
    }
    FakeMemory m;
    gdb::Stub readOnly;
    readOnly.readOnly = true;
    EXPECT_EQ(gdb::Answer(readOnly, "M100,4:aabbccdd", m.Memory()), "E01");
    EXPECT_EQ(m.writes, 0);
    gdb::Stub stub;
    EXPECT_EQ(gdb::Answer(stub, "M100,4:aabb", m.Memory()), "E00"); // length disagrees
}

} // namespace
