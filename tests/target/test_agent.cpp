// The agent's core on the host, through the port's interface: a fake UART
// (bytes that have come, and room to send that a case can hold back) and
// memory as a map, where addresses from 0xF0000000 up fault as a bus error
// would. Byte streams in, replies and memory out.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "target/agent.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::map<std::uint32_t, std::uint32_t> memory;
std::vector<std::pair<char, std::uint32_t>> accesses; // 'r' or 'w', address

constexpr std::uint32_t FAULTS_FROM = 0xF0000000u;

// The UART: what has come and not been taken, what was sent, and how many
// bytes more it takes to send before the next poll (-1: any number).
std::deque<std::uint8_t> arrived;
std::vector<std::uint8_t> sent;
int sendRoom = -1;

} // namespace

extern "C" int uartmem_port_receive(std::uint8_t *byte)
{
    if (arrived.empty())
        return 0;
    *byte = arrived.front();
    arrived.pop_front();
    return 1;
}

extern "C" int uartmem_port_send(std::uint8_t byte)
{
    if (sendRoom == 0)
        return 0;
    if (sendRoom > 0)
        --sendRoom;
    sent.push_back(byte);
    return 1;
}

extern "C" int uartmem_agent_load(std::uint32_t address, std::uint32_t *word)
{
    accesses.emplace_back('r', address);
    if (address >= FAULTS_FROM)
        return 1;
    *word = memory[address];
    return 0;
}

extern "C" int uartmem_agent_store(std::uint32_t address, std::uint32_t word)
{
    accesses.emplace_back('w', address);
    if (address >= FAULTS_FROM)
        return 1;
    memory[address] = word;
    return 0;
}

namespace {

void PutWord(Bytes &bytes, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

Bytes Record(std::uint32_t code, std::uint32_t address, std::uint32_t data)
{
    Bytes bytes;
    PutWord(bytes, code);
    PutWord(bytes, address);
    PutWord(bytes, data);
    return bytes;
}

Bytes Read(std::uint32_t address)
{
    return Record(UARTMEM_CMD_READ, address, 0);
}
Bytes Write(std::uint32_t address, std::uint32_t value)
{
    return Record(UARTMEM_CMD_WRITE, address, value);
}
Bytes Reply(std::uint32_t address, std::uint32_t value)
{
    return Record(UARTMEM_CMD_READ, address, value);
}

Bytes Head(const Bytes &record, std::size_t n)
{
    return Bytes(record.begin(), record.begin() + n);
}
Bytes Tail(const Bytes &record, std::size_t n)
{
    return Bytes(record.begin() + n, record.end());
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Bytes to the agent, then ticks of quiet.
struct Step {
    Bytes bytes;
    std::uint32_t ticks;
};

const std::uint32_t GAP = UARTMEM_GAP_MS(115200u);

// How time reaches the agent: its tick call, or a millisecond count (one
// that starts near its wrap, given once per step).
enum class Clock { TICKS, COUNT };

class Agent : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory.clear();
        accesses.clear();
        arrived.clear();
        sent.clear();
        sendRoom = -1;
        now = 0xFFFFFFF0u;
        memory[0x20000000u] = 0x11111111u;
        memory[0x20000004u] = 0x22222222u;
        memory[0x20000008u] = 0x33333333u;
        memory[0x10000000u] = 0xC0DEC0DEu;
        memory[0xEFFFFFFCu] = 0x7E7E7E7Eu;
    }

    void Start(const uartmem_range *ranges = nullptr, std::size_t count = 0)
    {
        uartmem_agent_init(&agent, ranges, count);
        uartmem_agent_time(&agent, now);
    }

    void Pass(std::uint32_t ticks)
    {
        if (clock == Clock::COUNT) {
            now += ticks;
            uartmem_agent_time(&agent, now);
        } else {
            for (std::uint32_t t = 0; t < ticks; ++t)
                uartmem_agent_tick(&agent);
        }
        uartmem_agent_poll(&agent);
    }

    // Each step's bytes come (byte by byte with time between, short of the
    // gap, when chunk is 1), then its ticks pass.
    void Feed(const std::vector<Step> &steps, std::size_t chunk = 0)
    {
        for (const Step &step : steps) {
            for (std::size_t i = 0; i < step.bytes.size(); ++i) {
                arrived.push_back(step.bytes[i]);
                if (chunk != 0 && (i + 1) % chunk == 0 && i + 1 < step.bytes.size()) {
                    uartmem_agent_poll(&agent);
                    Pass(GAP - 1);
                }
            }
            uartmem_agent_poll(&agent);
            Pass(step.ticks);
        }
    }

    uartmem_agent agent{};
    Clock clock = Clock::TICKS;
    std::uint32_t now = 0;
};

struct StreamCase {
    const char *name;
    std::vector<Step> steps;
    Bytes replies;
    std::map<std::uint32_t, std::uint32_t> stored; // words that must hold these after
};

std::vector<StreamCase> StreamCases()
{
    const Bytes read0 = Read(0x20000000u);
    const Bytes write8 = Write(0x20000008u, 0xCAFEF00Du);
    return {
        {"one read", {{read0, 0}}, Reply(0x20000000u, 0x11111111u), {}},
        {"a write has no reply", {{write8, 0}}, {}, {{0x20000008u, 0xCAFEF00Du}}},
        {"write then read back",
         {{Cat({write8, Read(0x20000008u)}), 0}},
         Reply(0x20000008u, 0xCAFEF00Du),
         {}},
        {"a reply for each read in a burst",
         {{Cat({read0, Read(0x20000004u), Read(0x20000008u)}), 0}},
         Cat({Reply(0x20000000u, 0x11111111u), Reply(0x20000004u, 0x22222222u),
              Reply(0x20000008u, 0x33333333u)}),
         {}},
        {"record in pieces inside the gap",
         {{Head(read0, 5), GAP - 1}, {Tail(read0, 5), 0}},
         Reply(0x20000000u, 0x11111111u),
         {}},
        {"noise first",
         {{Cat({{0x00, 0x13, 0x5A, 0xA5, 0xFF}, read0}), 0}},
         Reply(0x20000000u, 0x11111111u),
         {}},
        {"noise that looks like most of a code",
         {{Cat({{0x5A, 0x5A, 0x5A, 0x00}, read0}), 0}},
         Reply(0x20000000u, 0x11111111u),
         {}},
        // Two bytes that finish a code frame the next record two bytes early:
        // that one is lost (its address is unaligned), the one after is served.
        {"noise ending like a code costs one record",
         {{Cat({{0x5A, 0x5A}, read0, Read(0x20000004u), Read(0x20000008u)}), 0}},
         Cat({Reply(0x20000004u, 0x22222222u), Reply(0x20000008u, 0x33333333u)}),
         {}},
        {"noise inside a record, then the gap",
         {{Cat({Head(read0, 6), {0x01, 0x02, 0x03}}), GAP}, {Read(0x20000004u), 0}},
         Reply(0x20000004u, 0x22222222u),
         {}},
        {"torn read then the gap: only the next record counts",
         {{Head(Read(0x20000008u), 7), GAP}, {read0, 0}},
         Reply(0x20000000u, 0x11111111u),
         {}},
        {"torn write dropped at the gap is never stored",
         {{Head(write8, 11), GAP}, {read0, 0}},
         Reply(0x20000000u, 0x11111111u),
         {{0x20000008u, 0x33333333u}}},
        {"a tail that comes after the gap is slid past",
         {{Head(write8, 6), GAP}, {Cat({Tail(write8, 6), Read(0x20000004u)}), 0}},
         Reply(0x20000004u, 0x22222222u),
         {{0x20000008u, 0x33333333u}}},
        // Without a gap a torn head takes the next record's start: that
        // misframed read is answered with the address it was framed as,
        // which the host refuses; the records after it are served again.
        {"torn head with no gap costs the record it joins",
         {{Cat({Head(Read(0x20000008u), 6), Read(0x20000004u), read0, Read(0x20000008u)}), 0}},
         Cat({Reply(0x5A5A0008u, 0), Reply(0x20000000u, 0x11111111u),
              Reply(0x20000008u, 0x33333333u)}),
         {}},
        {"quiet with nothing held changes nothing",
         {{{}, 10 * GAP}, {read0, 0}},
         Reply(0x20000000u, 0x11111111u),
         {}},
        {"a fault gives no reply and the next read is served",
         {{Cat({Read(0xF0000000u), read0}), 0}},
         Reply(0x20000000u, 0x11111111u),
         {}},
        {"a faulting write is dropped, the agent goes on",
         {{Cat({Write(0xF0000004u, 1), Read(0x20000004u)}), 0}},
         Reply(0x20000004u, 0x22222222u),
         {}},
        {"unaligned read and write are refused",
         {{Cat({Read(0x20000002u), Write(0x20000005u, 9), read0}), 0}},
         Reply(0x20000000u, 0x11111111u),
         {}},
    };
}

TEST_F(Agent, ByteStreams)
{
    for (const StreamCase &c : StreamCases()) {
        for (Clock by : {Clock::TICKS, Clock::COUNT}) {
            for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
                SetUp();
                clock = by;
                Start();
                Feed(c.steps, chunk);
                SCOPED_TRACE(std::string(c.name) + (chunk ? " (byte by byte)" : "") +
                             (by == Clock::COUNT ? " (a count)" : " (ticks)"));
                EXPECT_EQ(sent, c.replies);
                for (const auto &word : c.stored)
                    EXPECT_EQ(memory[word.first], word.second) << std::hex << word.first;
            }
        }
    }
}

// A UART that takes a reply's bytes slowly, or for a while none: the
// requests behind it wait in the queue and are answered in order, and a gap
// that passes while they wait still drops a record torn before it.
TEST_F(Agent, RequestsWaitBehindAReplyThatIsGoingOut)
{
    Start();
    sendRoom = 1;
    Feed({{Cat({Read(0x20000000u), Read(0x20000004u), Write(0x20000008u, 7), Read(0x20000008u)}),
           0}});
    for (int poll = 0; poll < 100; ++poll) {
        sendRoom = 1;
        uartmem_agent_poll(&agent);
    }
    EXPECT_EQ(sent, Cat({Reply(0x20000000u, 0x11111111u), Reply(0x20000004u, 0x22222222u),
                         Reply(0x20000008u, 7u)}));
}

TEST_F(Agent, AGapWhileTheUartTakesNothingStillDropsTheTornRecord)
{
    for (Clock by : {Clock::TICKS, Clock::COUNT}) {
        SetUp();
        clock = by;
        Start();
        sendRoom = 0;
        // A read, then a host dies seven bytes into a write: the read's reply
        // can't go, so the torn bytes wait in the queue through the gap.
        Feed({{Cat({Read(0x20000000u), Head(Write(0x20000008u, 0xBAD), 7)}), GAP}});
        sendRoom = -1;
        Feed({{Read(0x20000004u), 0}});
        EXPECT_EQ(sent, Cat({Reply(0x20000000u, 0x11111111u), Reply(0x20000004u, 0x22222222u)}));
        EXPECT_EQ(memory[0x20000008u], 0x33333333u);
    }
}

TEST_F(Agent, AQueueFullLeavesTheRestWithTheUart)
{
    Start();
    sendRoom = 0;
    Bytes burst;
    for (std::uint32_t i = 0; i < 6; ++i)
        burst = Cat({burst, Read(0x20000000u + 4u * (i % 3u))});
    Feed({{burst, 0}});
    EXPECT_EQ(arrived.size(), burst.size() - UARTMEM_RECORD_SIZE - UARTMEM_AGENT_QUEUE);
    sendRoom = -1;
    for (int poll = 0; poll < 10; ++poll)
        uartmem_agent_poll(&agent);
    EXPECT_EQ(sent.size(), 6u * UARTMEM_RECORD_SIZE);
}

TEST_F(Agent, EachRequestTouchesItsWordOnceAndRefusalsNone)
{
    Start();
    Feed({{Cat({Read(0x20000000u), Write(0x20000004u, 5), Read(0x20000001u), Write(0x20000006u, 5),
                Head(Write(0x20000008u, 1), 11)}),
           GAP}});
    const std::vector<std::pair<char, std::uint32_t>> expected = {{'r', 0x20000000u},
                                                                  {'w', 0x20000004u}};
    EXPECT_EQ(accesses, expected);
}

TEST_F(Agent, AllowedRanges)
{
    const uartmem_range ranges[] = {
        {0x20000000u, 0x200003FFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
        {0x10000000u, 0x10000FFFu, UARTMEM_AGENT_READ},
        {0x30000000u, 0x30000005u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
        {0xFFFFFFF0u, 0xFFFFFFFFu, UARTMEM_AGENT_WRITE},
    };
    Start(ranges, sizeof ranges / sizeof ranges[0]);
    struct Case {
        std::uint32_t address;
        std::uint32_t access;
        bool allowed;
    };
    const Case cases[] = {
        {0x20000000u, UARTMEM_AGENT_READ, true},
        {0x200003FCu, UARTMEM_AGENT_WRITE, true},
        {0x20000400u, UARTMEM_AGENT_READ, false}, // one past the end
        {0x1FFFFFFCu, UARTMEM_AGENT_READ, false}, // just before
        {0x10000000u, UARTMEM_AGENT_READ, true},
        {0x10000000u, UARTMEM_AGENT_WRITE, false}, // read only
        {0x30000000u, UARTMEM_AGENT_READ, true},
        {0x30000004u, UARTMEM_AGENT_READ, false}, // its last two bytes lie outside
        {0xFFFFFFFCu, UARTMEM_AGENT_WRITE, true}, // up to the top of memory
        {0xFFFFFFFCu, UARTMEM_AGENT_READ, false}, // write only
        {0x20000002u, UARTMEM_AGENT_READ, false}, // unaligned
        {0x50000000u, UARTMEM_AGENT_READ, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(uartmem_agent_allows(&agent, c.address, c.access) != 0, c.allowed)
            << std::hex << c.address << " access " << c.access;

    // On the wire: refused requests make no access, get no reply, and don't
    // hold up the next.
    Feed({{Cat({Read(0x50000000u), Write(0x10000000u, 1), Read(0x10000000u),
                Write(0x20000000u, 0xAB), Read(0x20000000u)}),
           0}});
    EXPECT_EQ(sent, Cat({Reply(0x10000000u, 0xC0DEC0DEu), Reply(0x20000000u, 0xABu)}));
    EXPECT_EQ(memory[0x10000000u], 0xC0DEC0DEu);
    const std::vector<std::pair<char, std::uint32_t>> expected = {
        {'r', 0x10000000u}, {'w', 0x20000000u}, {'r', 0x20000000u}};
    EXPECT_EQ(accesses, expected);
}

TEST_F(Agent, NoRangesMeansAllOfMemory)
{
    Start();
    EXPECT_TRUE(uartmem_agent_allows(&agent, 0x00000000u, UARTMEM_AGENT_WRITE));
    EXPECT_TRUE(uartmem_agent_allows(&agent, 0xFFFFFFFCu, UARTMEM_AGENT_READ));
}

TEST(AgentGap, TwentyMillisecondsAndThreeCharactersMore)
{
    EXPECT_EQ(UARTMEM_GAP_MS(115200u), 21u);
    EXPECT_EQ(UARTMEM_GAP_MS(1200u), 45u);
    EXPECT_EQ(UARTMEM_GAP_MS(150u), 220u);
}

TEST(AgentGap, InTicksOfAnyClockRoundedUp)
{
    EXPECT_EQ(UARTMEM_AGENT_GAP_TICKS(115200u, 1000u), 21u);
    EXPECT_EQ(UARTMEM_AGENT_GAP_TICKS(115200u, 10000000u), 210000u);    // RISC-V mtime
    EXPECT_EQ(UARTMEM_AGENT_GAP_TICKS(9600u, 32768u), 787u);            // 24 ms of a watch crystal
    EXPECT_EQ(UARTMEM_AGENT_GAP_TICKS(115200u, 480000000u), 10080000u); // a fast core's cycles
}

} // namespace
