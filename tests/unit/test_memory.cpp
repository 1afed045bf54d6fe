// ReadMemory and WriteMemory: the bytes on the wire, the reply check, failures.
#include "unit/fixture.h"

using fake::Bytes;
using fake::Step;

namespace {

// The read request for address 0x10: the command byte 0x5A four times, then the address and a
// value of 0, each as four bytes with the lowest first, 12 bytes in all.
const Bytes READ_0x10 = {0x5A, 0x5A, 0x5A, 0x5A, 0x10, 0, 0, 0, 0, 0, 0, 0};

class Memory : public Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        // The tests compare port().calls with exact lists that hold nothing of the opening, so
        // OpenPort has to leave that record empty.
        OpenPort();
    }
};

TEST_F(Memory, ReadSendsTheRequestAndStoresTheRepliedWord)
{
    // The reply has the request's layout: a code of 0, the address 0x10 echoed back, then the word
    // 0x2A, which is 42.
    port().reads.push_back({Bytes{0, 0, 0, 0, 0x10, 0, 0, 0, 0x2A, 0, 0, 0}});
    std::uint32_t value = 0;
    EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, ReadMemory(0x10, &value)); }));
    EXPECT_EQ(42u, value);
    EXPECT_EQ(READ_0x10, port().written);
    // Bytes waiting are discarded first, in one call, and the line errors
    // seen so far; the last call asks for those seen while the reply came.
    EXPECT_EQ((std::vector<std::string>{"PurgeComm", "ClearCommError", "WriteFile", "ReadFile",
                                        "ClearCommError"}),
              port().calls);
    EXPECT_EQ((std::vector<DWORD>{PURGE_RXCLEAR}), port().purgeFlags);
    EXPECT_EQ((std::vector<DWORD>{12}), port().writeCounts);
    // The read takes whatever has come, up to the room for it.
    EXPECT_EQ((std::vector<DWORD>{RECEIVED_ROOM}), port().readCounts);
}

TEST_F(Memory, WriteSendsTheRequestAndReadsNothing)
{
    EXPECT_EQ("", Printed([] { EXPECT_EQ(0, WriteMemory(0x10, 1)); }));
    EXPECT_EQ((Bytes{0xA5, 0xA5, 0xA5, 0xA5, 0x10, 0, 0, 0, 1, 0, 0, 0}), port().written);
    // The send alone decides a write's result: no reply is scripted, and neither a purge nor a
    // line check is made.
    EXPECT_EQ((std::vector<std::string>{"WriteFile"}), port().calls);
}

TEST_F(Memory, WordsTravelLeastSignificantByteFirst)
{
    ASSERT_EQ(0, WriteMemory(0x12345678, 0xCAFEF00D));
    EXPECT_EQ(Record(UARTMEM_CMD_WRITE, 0x12345678, 0xCAFEF00D), port().written);
    // Spelled out byte by byte, so that the order is pinned even if Record, which built the
    // expected bytes above, had it wrong. The address sits at offsets 4 to 7.
    EXPECT_EQ((Bytes{0x78, 0x56, 0x34, 0x12}),
              Bytes(port().written.begin() + 4, port().written.begin() + 8));
}

TEST_F(Memory, AReplyIsAcceptedWhateverItsCode)
{
    // The codes include the read and the write command themselves; only the address in a reply
    // decides whether it is taken.
    for (std::uint32_t code : {0u, 0x5A5A5A5Au, 0xA5A5A5A5u, 0xFFFFFFFFu}) {
        port().reads.push_back({Record(code, 0x10, 7)});
        std::uint32_t value = 0;
        EXPECT_EQ(0, ReadMemory(0x10, &value)) << std::hex << code;
        EXPECT_EQ(7u, value);
    }
}

TEST_F(Memory, AReplyForAnotherAddressIsAMiss)
{
    port().reads.push_back({Record(0, 0x11, 42)});
    // A value no reply here carries, so any store on the failing path would show.
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ("Memory Miss\n", Printed([&] { EXPECT_EQ(-1, ReadMemory(0x10, &value)); }));
    EXPECT_EQ(0xDEADBEEFu, value);
}

TEST_F(Memory, AReplyInPiecesIsAssembled)
{
    const Bytes reply = Record(0, 0x10, 0x01020304);
    // The cut falls inside the address: the four code bytes and the address's first byte come
    // first, the other 7 bytes in the second read.
    port().reads.push_back({Bytes(reply.begin(), reply.begin() + 5)});
    port().reads.push_back({Bytes(reply.begin() + 5, reply.end())});
    std::uint32_t value = 0;
    EXPECT_EQ(0, ReadMemory(0x10, &value));
    EXPECT_EQ(0x01020304u, value);
    // The second read has 5 bytes less room because the first piece stays in the buffer and the
    // rest is put behind it.
    EXPECT_EQ((std::vector<DWORD>{RECEIVED_ROOM, RECEIVED_ROOM - 5}), port().readCounts);
}

TEST_F(Memory, ANullValueFailsBeforeAnythingIsSent)
{
    // The pointer is checked ahead even of the purge, so the port sees no call at all, yet the
    // message is that of a failed read.
    EXPECT_EQ("Uart Read Err\n", Printed([] { EXPECT_EQ(-1, ReadMemory(0x10, nullptr)); }));
    EXPECT_TRUE(port().calls.empty());
}

// Each failure of the line: the message, -1, the caller's word untouched.
struct LineFault {
    const char *name;
    // An empty list leaves the fake to its default: a write is taken whole, and a read succeeds
    // but brings nothing.
    std::deque<Step> writes;
    std::deque<Step> reads;
    const char *printed;
    std::vector<std::string> calls;
};
// GoogleTest finds this overload by its name and shows the case's name in failure messages in
// place of the struct's raw bytes.
void PrintTo(const LineFault &p, std::ostream *os)
{
    *os << p.name;
}

class MemoryFaults : public Memory, public ::testing::WithParamInterface<LineFault> {};

TEST_P(MemoryFaults, ReadReportsTheFault)
{
    port().writes = GetParam().writes;
    port().reads = GetParam().reads;
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(GetParam().printed, Printed([&] { EXPECT_EQ(-1, ReadMemory(0x10, &value)); }));
    EXPECT_EQ(0xDEADBEEFu, value);
    EXPECT_EQ(GetParam().calls, port().calls);
}

// The code and the first address byte of a reply for 0x10, 7 bytes short of a whole one.
const Bytes FIVE = {0, 0, 0, 0, 0x10};

// A write that fails is followed by a second ClearCommError, but one that succeeds and moves 0
// bytes is not. In the two cases that start with FIVE, the second ReadFile is the one that ends
// the call, by bringing nothing or by failing.
INSTANTIATE_TEST_SUITE_P(
    Line, MemoryFaults,
    ::testing::Values(
        LineFault{"WriteFails",
                  {Step{{}, MAXDWORD, false}},
                  {},
                  "Uart Write Err\n",
                  {"PurgeComm", "ClearCommError", "WriteFile", "ClearCommError"}},
        LineFault{"WriteStalls",
                  {Step{{}, 0}},
                  {},
                  "Uart Write Err\n",
                  {"PurgeComm", "ClearCommError", "WriteFile"}},
        LineFault{"ReadFails",
                  {},
                  {Step{{}, 0, false}},
                  "Uart Read Err\n",
                  {"PurgeComm", "ClearCommError", "WriteFile", "ReadFile", "ClearCommError"}},
        // A reply late or cut short may be the line's fault: the driver is asked.
        LineFault{"TargetSilent",
                  {},
                  {},
                  "Uart Read Err\n",
                  {"PurgeComm", "ClearCommError", "WriteFile", "ReadFile", "ClearCommError"}},
        LineFault{
            "ReplyCutShort",
            {},
            {Step{FIVE}},
            "Uart Read Err\n",
            {"PurgeComm", "ClearCommError", "WriteFile", "ReadFile", "ReadFile", "ClearCommError"}},
        LineFault{"FailsAfterPart",
                  {},
                  {Step{FIVE}, Step{{}, 0, false}},
                  "Uart Read Err\n",
                  {"PurgeComm", "ClearCommError", "WriteFile", "ReadFile", "ReadFile",
                   "ClearCommError"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Memory, WriteReportsAFailedOrStalledSend)
{
    for (const Step &step : {Step{{}, MAXDWORD, false}, Step{{}, 0}}) {
        // Assigning replaces the whole script, so each round starts with just its own step.
        port().writes = {step};
        EXPECT_EQ("Uart Write Err\n", Printed([] { EXPECT_EQ(-1, WriteMemory(0x10, 1)); }));
    }
}

TEST_F(Memory, APartlyAcceptedRequestIsSentWhole)
{
    port().writes = {Step{{}, 5}, Step{{}, 5}};
    EXPECT_EQ(0, WriteMemory(0x10, 1));
    // The first call offers 12 bytes and 5 are taken, the next offers 7 and 5 are taken, and the
    // last 2 go in a third call that has no step scripted.
    EXPECT_EQ((std::vector<DWORD>{12, 7, 2}), port().writeCounts);
    EXPECT_EQ(Record(UARTMEM_CMD_WRITE, 0x10, 1), port().written);
}

} // namespace
