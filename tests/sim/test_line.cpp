// The sim's line model against its figures, in simulated time: the line's
// rate each way at once, a USB adapter's packets and timer, a small buffer.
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
        EXPECT_EQ(room < 12, line.Lost() > 0) << room;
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
