// The Linux library as a host uses it: the four exported functions, on a real
// pseudo-terminal, against a simulated target serving its far end.
#include "measure.h"
#include "ports/posix/exact_rate.h"
#include "pseudo_terminal.h"
#include "serve.h"
#include "target.h"
#include "uartmem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <memory>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A word for each i; 64 of them hold every byte value.
std::uint32_t Pattern(std::uint32_t i)
{
    const std::uint32_t b = (4 * i) & 0xFF;
    return b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
}

int OpenDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

class OverAPty : public ::testing::Test {
protected:
    Pty pty;
    std::unique_ptr<sim::Target> target;
    std::atomic<bool> stop{false};
    std::thread server;

    void Serve(sim::Faults faults = {}, sim::Pacing pacing = {})
    {
        target = std::make_unique<sim::Target>(0, faults);
        server = std::thread([this, pacing] { sim::Serve(pty.master, *target, pacing, stop); });
    }
    void StopServing()
    {
        stop = true;
        if (server.joinable())
            server.join();
    }
    void TearDown() override
    {
        CloseConnection();
        StopServing();
    }
};

TEST_F(OverAPty, WordsOfEveryByteValueMakeTheRoundTrip)
{
    pty.MakeCooked(); // the library must make the line binary itself
    Serve();
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint32_t word = Pattern(i);
        ASSERT_EQ(0, WriteMemory(0x1000 + 4 * i, word));
        ASSERT_EQ(0, WriteMemory(word, ~word)) << "every byte value as an address too";
    }
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint32_t word = Pattern(i);
        std::uint32_t value = 0;
        ASSERT_EQ(0, ReadMemory(0x1000 + 4 * i, &value));
        EXPECT_EQ(word, value);
        ASSERT_EQ(0, ReadMemory(word, &value));
        EXPECT_EQ(~word, value);
    }
    StopServing();
    const auto &got = target->Received();
    ASSERT_EQ(256u, got.size());
    EXPECT_EQ(UARTMEM_CMD_WRITE, got[0].code);
    EXPECT_EQ(0x1000u, got[0].address);
    EXPECT_EQ(0x03020100u, got[0].data);
    EXPECT_EQ(UARTMEM_CMD_READ, got[255].code);
    EXPECT_EQ(0u, got[255].data);
}

// The rate the line ends up with, as the kernel holds it: through its Bnnn
// constant, or exactly (BOTHER) where there is none; input and output the
// same, whatever rate the open before left (an exact one lingered as the
// input rate once).
TEST_F(OverAPty, OpenExSetsTheRateAskedWithOrWithoutAConstant)
{
    Serve();
    struct Case {
        std::int32_t rate; // 0: OpenConnection, at 115200
        speed_t code;
    };
    for (const Case c : {Case{921600, B921600}, Case{250000, ExactRateCode()},
                         Case{3000000, B3000000}, Case{250000, ExactRateCode()},
                         Case{115200, B115200}, Case{1843200, ExactRateCode()}, Case{0, B115200}}) {
        const std::int32_t rate = c.rate != 0 ? c.rate : 115200;
        ASSERT_EQ(0, c.rate != 0 ? OpenConnectionEx(nullptr, pty.name.c_str(), c.rate)
                                 : OpenConnection(nullptr, pty.name.c_str()))
            << c.rate;
        termios t;
        ASSERT_EQ(0, tcgetattr(pty.master, &t));
        EXPECT_EQ(c.code, cfgetospeed(&t)) << c.rate;
        EXPECT_EQ(static_cast<unsigned>(rate), ExactRateOf(pty.master)) << c.rate;
        EXPECT_EQ(static_cast<unsigned>(rate), ExactInputRateOf(pty.master)) << c.rate;
        std::uint32_t value = 0;
        ASSERT_EQ(0, WriteMemory(0x40, static_cast<std::uint32_t>(rate)));
        ASSERT_EQ(0, ReadMemory(0x40, &value));
        EXPECT_EQ(static_cast<std::uint32_t>(rate), value);
    }
}

TEST_F(OverAPty, AReplyInPiecesWithGapsUnderTheBoundAssembles)
{
    Serve({}, sim::Pacing{{5, 7}, 800, 0, 0, 0, 0});
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    ASSERT_EQ(0, WriteMemory(0x20, 0xA1B2C3D4));
    std::uint32_t value = 0;
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(0x20, &value)); }));
    EXPECT_EQ(0xA1B2C3D4u, value);
}

TEST_F(OverAPty, ASilentTargetFailsTheReadAfterTheBoundWithoutSpinning)
{
    Serve(sim::Faults{0, true, false, 0});
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    std::uint32_t value = 5;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuSeconds();
    EXPECT_EQ("Uart Read Err\n", Printed([&] { EXPECT_EQ(-1, ReadMemory(0x10, &value)); }));
    EXPECT_TRUE(Took(1.0, SecondsSince(start)));
    EXPECT_LT(ThreadCpuSeconds() - cpu, 0.05);
    EXPECT_EQ(5u, value);
}

TEST_F(OverAPty, AReplyForAnotherAddressIsAMiss)
{
    Serve(sim::Faults{0, false, true, 0});
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    std::uint32_t value = 5;
    EXPECT_EQ("Memory Miss\n", Printed([&] { EXPECT_EQ(-1, ReadMemory(0x10, &value)); }));
    EXPECT_EQ(5u, value);
}

TEST_F(OverAPty, AWriteThatCannotDrainFailsAfterTheBound)
{
    // Nobody reads the far end: the line's queues fill, then writes stall.
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    std::string printed;
    int sent = 0;
    double lastCall = 0;
    for (; sent < 1000000; ++sent) {
        const auto start = std::chrono::steady_clock::now();
        printed = Printed([] { WriteMemory(0, 0); });
        lastCall = SecondsSince(start);
        if (!printed.empty())
            break;
    }
    EXPECT_EQ("Uart Write Err\n", printed);
    // The call that fails waited one whole second for its record, which it
    // may have started by moving the few bytes that still fit.
    EXPECT_GT(lastCall, 0.9);
    EXPECT_LT(lastCall, 1.3);
    EXPECT_GT(sent, 0);
}

TEST_F(OverAPty, TheFarEndGoneFailsTheNextCommand)
{
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    pty.CloseMaster();
    std::uint32_t value = 0;
    EXPECT_EQ("Uart Write Err\n", Printed([&] { EXPECT_EQ(-1, ReadMemory(0, &value)); }));
}

TEST_F(OverAPty, APortHeldByAnotherProcessIsRefusedWithError5)
{
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        _exit(OpenConnection(nullptr, pty.name.c_str()) == -1 ? 0 : 1);
    }
    close(fds[1]);
    char buf[256] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("Open \\\\.\\" + pty.name + " Err: 5\n", std::string(buf, n > 0 ? n : 0));
}

TEST_F(OverAPty, OpeningAgainInTheSameProcessReplacesTheConnection)
{
    Serve();
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    ASSERT_EQ(0, WriteMemory(4, 44));
    std::uint32_t value = 0;
    EXPECT_EQ(0, ReadMemory(4, &value));
    EXPECT_EQ(44u, value);
}

TEST_F(OverAPty, MissingAndOverlongNamesFailWithTheirErrors)
{
    EXPECT_EQ("Open \\\\.\\uartmem-no-such-port Err: 2\n",
              Printed([] { EXPECT_EQ(-1, OpenConnection(nullptr, "uartmem-no-such-port")); }));
    const std::string tooLong(256, 'x');
    EXPECT_EQ("Open \\\\.\\" + tooLong + " Err: 206\n",
              Printed([&] { EXPECT_EQ(-1, OpenConnection(nullptr, tooLong.c_str())); }));
    EXPECT_EQ("Open \\\\.\\(null) Err: 123\n",
              Printed([] { EXPECT_EQ(-1, OpenConnection(nullptr, nullptr)); }));
}

TEST_F(OverAPty, ANameOf255CharactersOpens)
{
    // Under /dev/shm, so the name under /dev is "shm/" and 251 more.
    const std::string link =
        "shm/" + std::string(251 - 8, 'p') + std::to_string(10000000 + getpid() % 10000000);
    ASSERT_EQ(255u, link.size());
    ASSERT_EQ(0, symlink(pty.path.c_str(), ("/dev/" + link).c_str()));
    Serve();
    EXPECT_EQ(0, OpenConnection(nullptr, link.c_str()));
    EXPECT_EQ(0, WriteMemory(8, 88));
    std::uint32_t value = 0;
    EXPECT_EQ(0, ReadMemory(8, &value));
    EXPECT_EQ(88u, value);
    unlink(("/dev/" + link).c_str());
}

TEST_F(OverAPty, OpenAndCloseLeaveNoDescriptorBehind)
{
    const int before = OpenDescriptors();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
        ASSERT_NE(0, CloseConnection());
    }
    Printed([] {
        for (int i = 0; i < 1000; ++i)
            OpenConnection(nullptr, "uartmem-no-such-port");
    });
    EXPECT_EQ(before, OpenDescriptors());
}

// A board that misbehaves at the second read (and every second one): that
// read fails with its line, and the read after it gives the word now there,
// never a stale one.
struct Misstep {
    const char *name;
    sim::Faults faults;
    const char *printed; // by the second read
};
void PrintTo(const Misstep &m, std::ostream *os)
{
    *os << m.name;
}

sim::Faults AtTheSecondRead(unsigned sim::Faults::*every)
{
    sim::Faults f;
    f.*every = 2;
    return f;
}

class Missteps : public OverAPty, public ::testing::WithParamInterface<Misstep> {};

TEST_P(Missteps, TheNextReadIsInStep)
{
    Serve(GetParam().faults);
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    std::uint32_t value = 0;
    ASSERT_EQ(0, WriteMemory(0x10, 1));
    ASSERT_EQ(0, ReadMemory(0x10, &value));
    ASSERT_EQ(0, WriteMemory(0x10, 2));
    EXPECT_EQ(GetParam().printed, Printed([&] { EXPECT_EQ(-1, ReadMemory(0x10, &value)); }));
    ASSERT_EQ(0, WriteMemory(0x10, 3));
    value = 0;
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(0x10, &value)); }));
    EXPECT_EQ(3u, value) << "not the second read's late word";
}

INSTANTIATE_TEST_SUITE_P(
    Board, Missteps,
    ::testing::Values(
        Misstep{"LateReply", AtTheSecondRead(&sim::Faults::lateEvery), "Uart Read Err\n"},
        Misstep{"ResetBanner", AtTheSecondRead(&sim::Faults::strayEvery), "Memory Miss\n"},
        Misstep{"DoubledReply", AtTheSecondRead(&sim::Faults::doubleEvery), "Memory Miss\n"},
        Misstep{"ShortReply", AtTheSecondRead(&sim::Faults::dropEvery), "Uart Read Err\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OverAPty, BytesWaitingBeforeARequestAreDiscarded)
{
    Serve();
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    ASSERT_EQ(0, WriteMemory(0x10, 7));
    pty.Send({'\r', '\n', 'b', 'o', 'o', 't', '\r', '\n'});
    ASSERT_TRUE(pty.AwaitArrived(8));
    std::uint32_t value = 0;
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(0x10, &value)); }));
    EXPECT_EQ(7u, value);
}

TEST_F(OverAPty, ATricklingReplyFailsWithinTheBound)
{
    // Twelve pieces 150 ms apart: 1.65 s for the whole reply.
    Serve({}, sim::Pacing{std::vector<std::size_t>(12, 1), 150, 0, 0, 0, 0});
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    std::uint32_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("Uart Read Err\n", Printed([&] { EXPECT_EQ(-1, ReadMemory(0x10, &value)); }));
    // Short of the 1.65 s the whole reply takes.
    EXPECT_TRUE(Took(1.0, SecondsSince(start), 0.5));
}

TEST_F(OverAPty, AReadRightBehindABurstOfWritesWaitsForTheLine)
{
    // 2000 writes at 115200 baud: 24,000 bytes, two seconds of line that the
    // pseudo-terminal buffers at once.
    Serve({}, sim::Pacing{{}, 0, 0, 115200, 0, 0});
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    for (std::uint32_t i = 0; i < 2000; ++i)
        ASSERT_EQ(0, WriteMemory(4 * i, ~i));
    std::uint32_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(4 * 1999, &value)); }));
    EXPECT_EQ(~1999u, value);
    EXPECT_GT(SecondsSince(start), 1.2) << "the reply did come behind the writes";
}

TEST_F(OverAPty, ThreadsCallingAtOnceEachGetTheirOwnWords)
{
    Serve();
    ASSERT_EQ(0, OpenConnection(nullptr, pty.name.c_str()));
    constexpr std::uint32_t THREADS = 3, WORDS = 300;
    std::atomic<int> wrong{0};
    const std::string printed = Printed([&] {
        std::vector<std::thread> threads;
        for (std::uint32_t t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (std::uint32_t i = 0; i < WORDS; ++i) {
                    const std::uint32_t address = 0x1000 * (t + 1) + 4 * i;
                    std::uint32_t value = 0;
                    if (WriteMemory(address, Pattern(i) ^ t) != 0 ||
                        ReadMemory(address, &value) != 0 || value != (Pattern(i) ^ t))
                        ++wrong;
                }
            });
        for (std::thread &thread : threads)
            thread.join();
    });
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ("", printed);
}

} // namespace
