// The simulated target's protocol core, without any terminal.
#include "target.h"

#include <gtest/gtest.h>

namespace {

using sim::Bytes;

Bytes RecordOf(std::uint32_t code, std::uint32_t address, std::uint32_t data)
{
    const sim::RecordBytes r = sim::Encode({code, address, data});
    return Bytes(r.begin(), r.end());
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Feeds the bytes to one target in pieces and gathers the replies of all the calls in order. The
// last piece is cut to what is left; a chunk of 0 would never advance.
std::vector<Bytes> FeedInChunks(sim::Target &t, const Bytes &bytes, std::size_t chunk)
{
    std::vector<Bytes> replies;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        for (const sim::Reply &r : t.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at)))
            replies.push_back(r.bytes);
    }
    return replies;
}

TEST(SimTarget, AnswersReadsWithWhatWasWrittenHoweverTheBytesArrive)
{
    const Bytes line =
        Cat({RecordOf(UARTMEM_CMD_WRITE, 0x10, 0xA1B2C3D4), RecordOf(0x12345678, 0x10, 5),
             RecordOf(UARTMEM_CMD_READ, 0x10, 0), RecordOf(UARTMEM_CMD_READ, 0x14, 0)});
    // The line is four 12-byte records. 1 and 5 split records across calls, 12 gives one record a
    // call, 13 carries bytes over into the next call, and 48 gives all four at once.
    for (std::size_t chunk : {1u, 5u, 12u, 13u, 48u}) {
        sim::Target t(0xFFFFFFFF);
        const auto replies = FeedInChunks(t, line, chunk);
        ASSERT_EQ(2u, replies.size()) << "chunk " << chunk;
        EXPECT_EQ(RecordOf(0, 0x10, 0xA1B2C3D4), replies[0]) << "the other code was ignored";
        EXPECT_EQ(RecordOf(0, 0x14, 0xFFFFFFFF), replies[1]) << "unwritten words read as the fill";
        // The record with the unknown code gets no reply but is still counted as received.
        EXPECT_EQ(4u, t.Received().size());
    }
}

TEST(SimTarget, FaultsChangeTheReplies)
{
    const Bytes read = RecordOf(UARTMEM_CMD_READ, 0x10, 0);
    const auto reply = [&](sim::Faults f) {
        // A new target for each call, so no fault carries over. Nothing is written to it, so a
        // read returns the fill, 7.
        sim::Target t(7, f);
        auto got = t.Feed(read.data(), read.size());
        return got.empty() ? Bytes{} : got[0].bytes;
    };
    EXPECT_EQ(RecordOf(0x5A5A5A5A, 0x10, 7), reply({0x5A5A5A5A, false, false, 0}));
    EXPECT_EQ(Bytes{}, reply({0, true, false, 0}));
    EXPECT_EQ(RecordOf(0, ~0x10u, 7), reply({0, false, true, 0}));
    EXPECT_EQ(11u, reply({0, false, false, 1}).size());
    sim::Faults refusing;
    refusing.refused = {0x10};
    EXPECT_EQ(Bytes{}, reply(refusing));
    refusing.refused = {0x14};
    EXPECT_EQ(RecordOf(0, 0x10, 7), reply(refusing));
}

TEST(SimTarget, AFaultEveryNthReadHitsThoseReadsOnly)
{
    const Bytes read = RecordOf(UARTMEM_CMD_READ, 1, 0);
    const Bytes write = RecordOf(UARTMEM_CMD_WRITE, 1, 0);
    // Six reads and two writes. With a fault every third read, the third and sixth replies are
    // short; if writes counted too, the second and fourth would be.
    const Bytes line = Cat({read, write, read, write, read, read, read, read});
    const auto sizes = [&](sim::Faults f) {
        sim::Target t(0, f);
        std::vector<std::size_t> got;
        // Byte 4 is the low byte of the address: 1 in a right reply, 0xFE when the address comes
        // back inverted.
        for (const sim::Reply &r : t.Feed(line.data(), line.size()))
            got.push_back(r.bytes.size() == 12 && r.bytes[4] != 1
                              ? 99
                              : r.bytes.size()); // 99: another address
        return got;
    };
    EXPECT_EQ((std::vector<std::size_t>{12, 12, 11, 12, 12, 11}), sizes({0, 0, 0, 3}));
    EXPECT_EQ((std::vector<std::size_t>{12, 99, 12, 99, 12, 99}), sizes({0, 0, 2, 0}));
    EXPECT_EQ((std::vector<std::size_t>{12, 12, 12, 12}), sizes({0, 3, 0, 0}));
}

// What a board does between replies: a reset banner, a doubled reply, a
// reply that comes late.
TEST(SimTarget, NoisyLineFaultsComeAroundTheRightReply)
{
    const Bytes read = RecordOf(UARTMEM_CMD_READ, 0x10, 0);
    const auto reply = [&](sim::Faults f) {
        sim::Target t(7, f);
        // A value other than the fill at the inverted address, so that the first half of the
        // doubled reply can be told from the right one.
        t.Store(~0x10u, 9);
        return t.Feed(read.data(), read.size()).at(0);
    };
    sim::Faults stray, twice, late;
    stray.strayEvery = 1;
    twice.doubleEvery = 1;
    late.lateEvery = 1;
    late.lateMs = 1500;
    EXPECT_EQ(Cat({Bytes{'\r', '\n', 'b', 'o', 'o', 't', '\r', '\n'}, RecordOf(0, 0x10, 7)}),
              reply(stray).bytes);
    EXPECT_EQ(Cat({RecordOf(0, ~0x10u, 9), RecordOf(0, 0x10, 7)}), reply(twice).bytes);
    EXPECT_EQ(RecordOf(0, 0x10, 7), reply(late).bytes);
    EXPECT_EQ(1500u, reply(late).lateMs);
    EXPECT_EQ(0u, reply(stray).lateMs);
}

TEST(SimTarget, AnImageLoadsAsLittleEndianWordsAndPadsItsTailWithTheFill)
{
    sim::Target t(0xCCCCCCCC);
    // The second word has only the bytes 5 and 6, so its upper two bytes come from the fill:
    // 0xCCCC0605.
    t.LoadImage(0x100, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(0x04030201u, t.Load(0x100));
    EXPECT_EQ(0xCCCC0605u, t.Load(0x104));
    EXPECT_EQ(0xCCCCCCCCu, t.Load(0x108));
}

} // namespace
