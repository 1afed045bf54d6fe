// The sim's line model against its figures, in simulated time: the line's
// rate each way at once, a USB adapter's packets and timer, a small buffer.
#include "adapters.h"
#include "line.h"

#include <gtest/gtest.h>

namespace {

using sim::Bytes;
using sim::Nanos;

constexpr Nanos MS = 1000000;
constexpr Nanos BYTE_AT_115200 = 10'000'000'000ll / 115200; // 86.8 us

Bytes ReadRequest(std::uint32_t address)
{
    const sim::RecordBytes r = sim::Encode({UARTMEM_CMD_READ, address, 0});
    return Bytes(r.begin(), r.end());
}

// Runs the line until `want` bytes have reached the host; gives the time
// the last of them did.
Nanos RunUntil(sim::Line &line, std::size_t want, Nanos now = 0)
{
    std::size_t got = 0;
    while (got < want) {
        const Nanos next = line.NextEvent();
        if (next < 0)
            return -1;
        now = std::max(now, next);
        got += line.Advance(now).size();
    }
    return now;
}

sim::Pacing At115200(int latencyMs = 0, std::size_t rxBuffer = 0)
{
    sim::Pacing p;
    p.baud = 115200;
    p.latencyMs = latencyMs;
    p.rxBuffer = rxBuffer;
    return p;
}

TEST(SimLine, OneReadTakesTwentyFourCharacterTimes)
{
    sim::Target target;
    sim::Line line(target, At115200());
    const Bytes request = ReadRequest(0x10);
    line.FromHost(request.data(), request.size(), 0);
    EXPECT_EQ(24 * BYTE_AT_115200, RunUntil(line, 12));
}

TEST(SimLine, RequestsInFlightKeepBothDirectionsBusy)
{
    // Eight requests sent at once: each reply follows the last with no gap,
    // and the requests' time overlaps the replies'.
    sim::Target target;
    sim::Line line(target, At115200());
    for (std::uint32_t i = 0; i < 8; ++i) {
        const Bytes request = ReadRequest(4 * i);
        line.FromHost(request.data(), request.size(), 0);
    }
    EXPECT_EQ((12 + 8 * 12) * BYTE_AT_115200, RunUntil(line, 8 * 12));
}

TEST(SimLine, AnAdapterHoldsALoneReplyUntilItsTimerTicks)
{
    sim::Target target;
    sim::Line line(target, At115200(16));
    const Bytes request = ReadRequest(0x10);
    line.FromHost(request.data(), request.size(), 0);
    const Nanos got = RunUntil(line, 12);
    EXPECT_EQ(0, got % (16 * MS)) << "at a tick of the timer";
    EXPECT_GE(got, 24 * BYTE_AT_115200);
    EXPECT_LT(got, 24 * BYTE_AT_115200 + 16 * MS);
}

TEST(SimLine, AnAdapterSendsAFullPacketAtOnce)
{
    // Six replies: 72 bytes, so the first 62 go the moment the 62nd is in.
    sim::Target target;
    sim::Line line(target, At115200(16));
    for (std::uint32_t i = 0; i < 6; ++i) {
        const Bytes request = ReadRequest(4 * i);
        line.FromHost(request.data(), request.size(), 0);
    }
    EXPECT_EQ((12 + 62) * BYTE_AT_115200, RunUntil(line, 62));
}

TEST(SimLine, ASmallReceiveBufferLosesWhatArrivesWhileItIsFull)
{
    // The target takes a request only once its last reply is out, so the
    // next request waits in its buffer meanwhile: 8 bytes are too few for
    // two requests in flight, and plenty for one at a time.
    for (const std::size_t room : {std::size_t{8}, std::size_t{12}}) {
        sim::Target target;
        sim::Line line(target, At115200(0, room));
        for (std::uint32_t i = 0; i < 2; ++i) {
            const Bytes request = ReadRequest(4 * i);
            line.FromHost(request.data(), request.size(), 0);
        }
        while (line.NextEvent() >= 0)
            line.Advance(line.NextEvent());
        EXPECT_EQ(room<12, line.Lost()> 0) << room;
    }
    sim::Target target;
    sim::Line line(target, At115200(0, 8));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Bytes request = ReadRequest(4 * i);
        line.FromHost(request.data(), request.size(), i * 30 * BYTE_AT_115200);
        RunUntil(line, 12, i * 30 * BYTE_AT_115200);
    }
    EXPECT_EQ(0u, line.Lost()) << "one at a time";
}

TEST(SimLine, WithoutARateEverythingIsAtOnce)
{
    sim::Target target;
    sim::Line line(target, sim::Pacing{});
    const Bytes request = ReadRequest(0x10);
    line.FromHost(request.data(), request.size(), 5);
    EXPECT_EQ(12u, line.Advance(5).size());
}

} // namespace

TEST(SimLineResync, APartRecordIsDroppedAfterASilence)
{
    sim::Pacing p = At115200();
    p.resyncMs = 100;
    sim::Target target;
    sim::Line line(target, p);
    const Bytes request = ReadRequest(0x10);
    line.FromHost(request.data(), 5, 0); // five bytes of a record, then nothing
    line.FromHost(request.data(), request.size(), 200 * MS);
    EXPECT_EQ(200 * MS + 24 * BYTE_AT_115200, RunUntil(line, 12, 200 * MS));
}

// A server wakes only when bytes are due at the host (NextDelivery), in runs,
// not at each byte's event. Against the same line stepped event by event:
// the host gets the same bytes, each run at the moment its last byte is due
// (never later, so no figure above moves), in far fewer wakes.
namespace {

struct Delivered {
    Nanos at;
    std::uint8_t byte;
};

struct Stepped {
    std::vector<Delivered> bytes;
    std::vector<std::size_t> runs; // bytes given at each wake that gave any
    int wakes = 0;
};

Stepped Step(const sim::Pacing &pacing, const sim::Faults &faults, int reads, bool byDelivery)
{
    sim::Target target(0, faults);
    sim::Line line(target, pacing);
    for (int i = 0; i < reads; ++i) {
        const Bytes request = ReadRequest(4 * static_cast<std::uint32_t>(i));
        line.FromHost(request.data(), request.size(), 0);
    }
    Stepped s;
    for (Nanos now = 0;;) {
        const Nanos next = byDelivery ? line.NextDelivery() : line.NextEvent();
        if (next < 0 || s.wakes > 100000)
            break;
        now = std::max(now, next);
        ++s.wakes;
        const Bytes due = line.Advance(now);
        for (std::uint8_t b : due)
            s.bytes.push_back({now, b});
        if (!due.empty())
            s.runs.push_back(due.size());
    }
    return s;
}

struct DeliveryCase {
    const char *name;
    int latencyMs;
    std::size_t rxBuffer;
    sim::Faults faults;
    int reads;
};

void PrintTo(const DeliveryCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimLineDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(SimLineDelivery, RunsReachTheHostWhenTheirLastByteIsDue)
{
    const DeliveryCase &c = GetParam();
    const sim::Pacing pacing = At115200(c.latencyMs, c.rxBuffer);
    const Stepped exact = Step(pacing, c.faults, c.reads, false);
    const Stepped runs = Step(pacing, c.faults, c.reads, true);
    ASSERT_FALSE(exact.bytes.empty());
    ASSERT_EQ(exact.bytes.size(), runs.bytes.size());
    std::size_t i = 0;
    for (std::size_t run : runs.runs) {
        if (c.latencyMs == 0) {
            EXPECT_LE(run, sim::Line::RUN);
        }
        const Nanos lastDue = exact.bytes[i + run - 1].at;
        for (std::size_t k = 0; k < run; ++k, ++i) {
            EXPECT_EQ(exact.bytes[i].byte, runs.bytes[i].byte) << i;
            EXPECT_EQ(lastDue, runs.bytes[i].at) << "byte " << i << " came with its run's last";
        }
    }
    // A wake for each run given and for the target's answers, not per byte.
    EXPECT_LE(runs.wakes, 2 * static_cast<int>(runs.runs.size()) + c.reads + 2);
    EXPECT_LT(runs.wakes * 4, exact.wakes);
}

sim::Faults Stray()
{
    sim::Faults f;
    f.strayEvery = 2; // a banner and a reply: more than one run at once
    return f;
}

sim::Faults Doubled()
{
    sim::Faults f;
    f.doubleEvery = 3;
    f.dropEvery = 5;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimLineDelivery,
    ::testing::Values(DeliveryCase{"OneRead", 0, 0, {}, 1},
                      DeliveryCase{"EightInFlight", 0, 0, {}, 8},
                      DeliveryCase{"BannersBeforeReplies", 0, 0, Stray(), 8},
                      DeliveryCase{"DoubledAndTornReplies", 0, 0, Doubled(), 15},
                      DeliveryCase{"SmallBufferLosingBytes", 0, 8, {}, 8},
                      DeliveryCase{"BehindAnAdapter", 16, 0, {}, 40},
                      DeliveryCase{"BehindAnAdapterWithBanners", 16, 0, Stray(), 9}),
    [](const ::testing::TestParamInfo<DeliveryCase> &info) { return info.param.name; });

} // namespace

// The delivery stage alone, against its figures.
namespace {

Stepped Reads(const sim::Pacing &pacing, int reads)
{
    return Step(pacing, sim::Faults{}, reads, true);
}

TEST(SimDelivery, ABusyLineReachesTheHostInRunsOfTheFifosTriggerLevel)
{
    // Eight replies back to back: 96 bytes, in runs of 14 and the rest as
    // the line goes quiet, each at its last byte.
    const Stepped s = Reads(At115200(), 8);
    EXPECT_EQ((std::vector<std::size_t>{14, 14, 14, 14, 14, 14, 12}), s.runs);
    EXPECT_EQ((12 + 14) * BYTE_AT_115200, s.bytes.front().at);
}

TEST(SimDelivery, APlainTargetsLineWakesTheServerOnlyToDeliver)
{
    for (const int latencyMs : {0, 16}) {
        const Stepped s = Reads(At115200(latencyMs), 40);
        EXPECT_LE(s.wakes, static_cast<int>(s.runs.size()) + 1) << latencyMs;
    }
}

sim::Pacing Ftdi(unsigned baud)
{
    sim::Pacing p;
    p.baud = baud;
    sim::Apply(*sim::FindAdapter("ftdi"), p);
    return p;
}

TEST(SimDelivery, AnFtdiTransferEndsWhenFullOrAtTheTimersShortPacket)
{
    // Twelve replies (144 bytes) fill two packets, not a transfer of eight:
    // all of it goes at the tick, 16 ms after the second packet.
    const Nanos byte = 10'000'000'000ll / 921600;
    const Stepped few = Reads(Ftdi(921600), 12);
    ASSERT_EQ((std::vector<std::size_t>{144}), few.runs);
    EXPECT_EQ((12 + 2 * 62) * byte + 16 * MS, few.bytes.back().at);
    // Fifty (600 bytes): the first transfer, 8 * 62 bytes, at its last byte.
    const Stepped many = Reads(Ftdi(921600), 50);
    ASSERT_FALSE(many.runs.empty());
    EXPECT_EQ(496u, many.runs.front());
    EXPECT_EQ((12 + 496) * byte, many.bytes.front().at);
}

TEST(SimDelivery, PresetsCarryTheirDriversFiguresAndATimerGivenWins)
{
    struct Figures {
        const char *name;
        int latencyMs;
        std::size_t packet, transferPackets;
    };
    for (const Figures f : {Figures{"ftdi", 16, 62, 8}, Figures{"cp210x", 1, 64, 4},
                            Figures{"ch340", 1, 32, 1}, Figures{"cdc-acm", 1, 64, 2}}) {
        const sim::Adapter *a = sim::FindAdapter(f.name);
        ASSERT_NE(nullptr, a) << f.name;
        sim::Pacing p;
        sim::Apply(*a, p);
        EXPECT_EQ(f.latencyMs, p.latencyMs) << f.name;
        EXPECT_EQ(f.packet, p.packet) << f.name;
        EXPECT_EQ(f.transferPackets, p.transferPackets) << f.name;
        p.latencyMs = 1;
        sim::Apply(*a, p);
        EXPECT_EQ(1, p.latencyMs) << "a timer given is kept";
    }
    EXPECT_EQ(nullptr, sim::FindAdapter("pl2303"));
}

} // namespace

// What a server may leave unread: the host's bytes read late, up to
// DeafUntil, reach the host's side as the same replies at the same times.
namespace {

struct Held {
    const char *name;
    int latencyMs;
    std::vector<std::uint32_t> codes; // records the target holds, in order
};

void PrintTo(const Held &c, std::ostream *os)
{
    *os << c.name;
}

void Send(sim::Line &line, std::uint32_t code, std::uint32_t address, Nanos at)
{
    const sim::RecordBytes r = sim::Encode({code, address, 0});
    line.FromHost(r.data(), r.size(), at);
}

// Every byte that reaches the host, with when, as a server stepping from
// hand-over to hand-over gets them.
std::vector<std::pair<Nanos, std::size_t>> HandOvers(sim::Line &line, Nanos now)
{
    std::vector<std::pair<Nanos, std::size_t>> got;
    for (Nanos next; (next = line.NextEvent()) >= 0;) {
        now = std::max(now, next);
        if (const std::size_t n = line.Advance(now).size())
            got.emplace_back(now, n);
    }
    return got;
}

class SimLineDeaf : public ::testing::TestWithParam<Held> {};

TEST_P(SimLineDeaf, AReadSentAnyTimeUntilThenIsAnsweredAsIfReadAtOnce)
{
    const Held &c = GetParam();
    const auto run = [&](Nanos readAt, Nanos *deaf) {
        sim::Target target;
        sim::Line line(target, At115200(c.latencyMs));
        std::uint32_t address = 0;
        for (std::uint32_t code : c.codes)
            Send(line, code, address += 4, 0);
        line.Advance(BYTE_AT_115200); // under way
        if (deaf != nullptr)
            *deaf = line.DeafUntil();
        Send(line, UARTMEM_CMD_READ, 0x100, readAt);
        return HandOvers(line, BYTE_AT_115200);
    };
    Nanos deaf = -1;
    const auto atOnce = run(BYTE_AT_115200, &deaf);
    ASSERT_GT(deaf, BYTE_AT_115200);
    EXPECT_EQ(atOnce, run(deaf, nullptr));
    EXPECT_EQ(atOnce, run((deaf + BYTE_AT_115200) / 2, nullptr));
    // Not a bound that holds by chance: a record's time later, it is later
    // (behind an adapter the timer's tick may hide that).
    if (c.latencyMs == 0) {
        EXPECT_NE(atOnce, run(deaf + 12 * BYTE_AT_115200, nullptr));
    }
}

constexpr std::uint32_t R = UARTMEM_CMD_READ, W = UARTMEM_CMD_WRITE;

INSTANTIATE_TEST_SUITE_P(
    Held, SimLineDeaf,
    ::testing::Values(Held{"OneRead", 0, {R}}, Held{"EightReads", 0, {R, R, R, R, R, R, R, R}},
                      Held{"WritesAmongReads", 0, {R, W, W, R, W, R}},
                      Held{"BehindAnAdapter", 16, {R, R, R, R, R, R, R, R, R, R, R, R}}),
    [](const ::testing::TestParamInfo<Held> &info) { return info.param.name; });

TEST(SimLineBusy, TheTargetIsBusyUntilItsLastReplyIsOutOrUnknown)
{
    sim::Target target;
    sim::Line line(target, At115200());
    EXPECT_EQ(0, line.BusyUntil()) << "idle from the start";
    Send(line, R, 4, 0);
    Send(line, W, 8, 0);
    Send(line, R, 12, 0);
    // In at 12, 24 and 36 characters; replies 12-24 and 36-48.
    EXPECT_EQ(48 * BYTE_AT_115200, line.BusyUntil());
    EXPECT_EQ(36 * BYTE_AT_115200, line.DeafUntil()) << "the wire is busy until then";
    const std::uint8_t part[5] = {};
    line.FromHost(part, sizeof part, 0);
    EXPECT_EQ(-1, line.BusyUntil()) << "a part record";
    EXPECT_EQ(41 * BYTE_AT_115200, line.DeafUntil()) << "still exact while the wire is busy";

    sim::Faults silent;
    silent.silentEvery = 2;
    sim::Target faulty(0, silent);
    sim::Line unknown(faulty, At115200());
    Send(unknown, R, 4, 0);
    EXPECT_EQ(-1, unknown.BusyUntil()) << "answers that can't be worked out ahead";
}

} // namespace
