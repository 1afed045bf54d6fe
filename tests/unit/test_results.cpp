// GetLastResult after every call that acts, on each path it can take.
#include "api/result.h"
#include "unit/fixture.h"

#include <cstring>
#include <functional>
#include <string>

using fake::Step;

namespace {

// One row of the table: the state before a call, the call itself, and what it must leave behind.
// The test opens the port if asked, runs script, then call, and compares the return value, the
// stored result, the system error and the printed line with the last four fields.
struct ResultCase {
    const char *name;
    bool open;                                 // the port is open before the call
    // Runs after the port is opened, so what it sets meets only the case's own call.
    std::function<void(fake::State &)> script; // the port's behaviour for the call
    std::function<std::int32_t()> call;
    std::int32_t returns;
    std::int32_t result;
    std::int32_t osError;
    const char *line; // nullptr: not checked here
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ResultCase &c, std::ostream *os)
{
    *os << c.name;
}

void Nothing(fake::State &) {}
void NoSuchPort(fake::State &s)
{
    s.openResult = INVALID_HANDLE_VALUE;
    // This is system error 2, the number the row expects both as osError and in the printed line.
    s.openError = ERROR_FILE_NOT_FOUND;
}
void InUse(fake::State &s)
{
    s.openResult = INVALID_HANDLE_VALUE;
    s.openError = ERROR_ACCESS_DENIED;
}
void WriteFails(fake::State &s)
{
    // The false makes the call itself fail, unlike Step{}, which succeeds and moves nothing.
    s.writes = {Step{{}, 0, false}};
}
void Silent(fake::State &s)
{
    // The read succeeds with no bytes, so the rows expect UARTMEM_NO_REPLY; ReadFails gives no
    // bytes either but must end as UARTMEM_READ_FAILED.
    s.reads = {Step{}};
}
void ReadFails(fake::State &s)
{
    s.reads = {Step{{}, 0, false}};
}
// Queues one whole reply per address, each in a step of its own, in the order given. The word is
// 0x2A in each, as these rows check results and not data.
void Replies(fake::State &s, std::initializer_list<std::uint32_t> addresses)
{
    for (std::uint32_t a : addresses)
        s.reads.push_back(Step{Record(0, a, 0x2A)});
}

// Shared by the rows and not cleared between them, so its contents prove nothing about a single
// call.
std::uint32_t words[4];
const std::uint32_t DATA[4] = {1, 2, 3, 4};

std::int32_t Read()
{
    return ReadMemory(0x10, words);
}
// Two words with a window of two: the replies due are for 0x10 and then 0x14.
std::int32_t Block()
{
    return ReadMemoryBlock(0x10, words, 2, 2);
}
// The higher address comes first, so replies must be matched in the order of the list and not of
// the addresses.
const std::uint32_t SCATTERED[2] = {0x40, 0x10};
std::int32_t List()
{
    return ReadMemoryList(SCATTERED, words, 2, 2);
}
// Writes three words from 0x10. The LoadOk row scripts one reply, for the last of them at 0x10 + 2
// * 4 = 0x18; a reply for 0x14 is a miss.
std::int32_t Load()
{
    return WriteMemoryBlockReadBack(0x10, DATA, 3, words, 1);
}

const std::string LONG_NAME(300, 'x');

// Refused arguments return -1. For faults on the line the single-word calls also return -1, while
// the block, list and load calls return 0 words done. Only the open rows expect a system error
// other than 0. A missing port shows as a write error even for reads, since the request goes out
// first. The 4 GiB rows run past the last address: two words from 0xFFFFFFFC would put the second
// at 0x100000000. BlockNone succeeds with no port and a null buffer because a count of zero needs
// neither.
const ResultCase CASES[] = {
    {"OpenOk", false, Nothing, [] { return OpenConnection(nullptr, "COM3"); }, 0, UARTMEM_OK, 0,
     ""},
    {"OpenNoSuchPort", false, NoSuchPort, [] { return OpenConnection(nullptr, "COM3"); }, -1,
     UARTMEM_OPEN_FAILED, 2, "Open \\\\.\\COM3 Err: 2\n"},
    {"OpenInUse", false, InUse, [] { return OpenConnection(nullptr, "COM3"); }, -1,
     UARTMEM_OPEN_FAILED, 5, "Open \\\\.\\COM3 Err: 5\n"},
    {"OpenNameTooLong", false, Nothing, [] { return OpenConnection(nullptr, LONG_NAME.c_str()); },
     -1, UARTMEM_OPEN_FAILED, 206, nullptr},
    {"OpenNullName", false, Nothing, [] { return OpenConnection(nullptr, nullptr); }, -1,
     UARTMEM_BAD_ARGUMENT, 123, "Open \\\\.\\(null) Err: 123\n"},
    {"OpenAgainOk", true, Nothing, [] { return OpenConnection(nullptr, "COM3"); }, 0, UARTMEM_OK, 0,
     ""},
    {"OpenExOk", false, Nothing, [] { return OpenConnectionEx(nullptr, "COM3", 921600); }, 0,
     UARTMEM_OK, 0, ""},
    {"OpenExTooSlow", false, Nothing, [] { return OpenConnectionEx(nullptr, "COM3", 100); }, -1,
     UARTMEM_OPEN_FAILED, 87, "Open \\\\.\\COM3 Err: 87\n"},
    {"OpenExRefused", false, [](fake::State &s) { s.setStateOk = false; },
     [] { return OpenConnectionEx(nullptr, "COM3", 250000); }, -1, UARTMEM_OPEN_FAILED, 87,
     "Open \\\\.\\COM3 Err: 87\n"},
    {"CloseOk", true, Nothing, [] { return CloseConnection(); }, 1, UARTMEM_OK, 0, ""},
    {"CloseNothingOpen", false, Nothing, [] { return CloseConnection(); }, 0, UARTMEM_NOT_OPEN, 0,
     ""},
    {"CloseFails", true, [](fake::State &s) { s.closeResult = 0; },
     [] { return CloseConnection(); }, 0, UARTMEM_WRITE_FAILED, 0, ""},

    {"ReadOk", true, [](fake::State &s) { Replies(s, {0x10}); }, Read, 0, UARTMEM_OK, 0, ""},
    {"ReadNullValue", true, Nothing, [] { return ReadMemory(0x10, nullptr); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Read Err\n"},
    {"ReadNotOpen", false, Nothing, Read, -1, UARTMEM_NOT_OPEN, 0, "Uart Write Err\n"},
    {"ReadWriteFails", true, WriteFails, Read, -1, UARTMEM_WRITE_FAILED, 0, "Uart Write Err\n"},
    {"ReadNoReply", true, Silent, Read, -1, UARTMEM_NO_REPLY, 0, "Uart Read Err\n"},
    {"ReadShortReply", true,
     [](fake::State &s) {
         // Three bytes of a twelve-byte reply and then a read that moves nothing: a partial reply
         // counts as none.
         s.reads = {Step{{1, 2, 3}}, Step{}};
     },
     Read, -1, UARTMEM_NO_REPLY, 0, "Uart Read Err\n"},
    {"ReadCallFails", true, ReadFails, Read, -1, UARTMEM_READ_FAILED, 0, "Uart Read Err\n"},
    {"ReadMiss", true, [](fake::State &s) { Replies(s, {0x14}); }, Read, -1, UARTMEM_MISS, 0,
     "Memory Miss\n"},

    {"WriteOk", true, Nothing, [] { return WriteMemory(0x10, 1); }, 0, UARTMEM_OK, 0, ""},
    {"WriteNotOpen", false, Nothing, [] { return WriteMemory(0x10, 1); }, -1, UARTMEM_NOT_OPEN, 0,
     "Uart Write Err\n"},
    {"WriteFails", true, WriteFails, [] { return WriteMemory(0x10, 1); }, -1, UARTMEM_WRITE_FAILED,
     0, "Uart Write Err\n"},

    {"BlockOk", true,
     [](fake::State &s) {
         Replies(s, {0x10, 0x14});
     },
     Block, 2, UARTMEM_OK, 0, ""},
    {"BlockNone", false, Nothing, [] { return ReadMemoryBlock(0x10, nullptr, 0, 1); }, 0,
     UARTMEM_OK, 0, ""},
    {"BlockNullValues", true, Nothing, [] { return ReadMemoryBlock(0x10, nullptr, 2, 1); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Read Err\n"},
    {"BlockBadWindow", true, Nothing, [] { return ReadMemoryBlock(0x10, words, 2, 0); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Read Err\n"},
    {"BlockBadCount", true, Nothing, [] { return ReadMemoryBlock(0x10, words, -1, 1); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Read Err\n"},
    {"BlockPast4GiB", true, Nothing, [] { return ReadMemoryBlock(0xFFFFFFFC, words, 2, 1); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Read Err\n"},
    {"BlockNotOpen", false, Nothing, Block, 0, UARTMEM_NOT_OPEN, 0, "Uart Write Err\n"},
    {"BlockWriteFails", true, WriteFails, Block, 0, UARTMEM_WRITE_FAILED, 0, "Uart Write Err\n"},
    {"BlockNoReply", true,
     [](fake::State &s) {
         // The first reply is whole, but the second never comes, and the call still returns 0
         // rather than 1.
         s.reads = {Step{Record(0, 0x10, 1)}, Step{}};
     },
     Block, 0, UARTMEM_NO_REPLY, 0, "Uart Read Err\n"},
    {"BlockCallFails", true, ReadFails, Block, 0, UARTMEM_READ_FAILED, 0, "Uart Read Err\n"},
    {"BlockMiss", true,
     [](fake::State &s) {
         // The second reply should be for 0x14. The first one matched, yet the return value is 0,
         // so a miss isn't reported as partial success.
         Replies(s, {0x10, 0x18});
     },
     Block, 0, UARTMEM_MISS, 0, "Memory Miss\n"},

    {"ListOk", true,
     [](fake::State &s) {
         Replies(s, {0x40, 0x10});
     },
     List, 2, UARTMEM_OK, 0, ""},
    {"ListNullAddresses", true, Nothing, [] { return ReadMemoryList(nullptr, words, 2, 1); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Read Err\n"},
    {"ListBadWindow", true, Nothing, [] { return ReadMemoryList(SCATTERED, words, 2, 0); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Read Err\n"},
    {"ListNotOpen", false, Nothing, List, 0, UARTMEM_NOT_OPEN, 0, "Uart Write Err\n"},
    {"ListWriteFails", true, WriteFails, List, 0, UARTMEM_WRITE_FAILED, 0, "Uart Write Err\n"},
    {"ListNoReply", true, Silent, List, 0, UARTMEM_NO_REPLY, 0, "Uart Read Err\n"},
    {"ListCallFails", true, ReadFails, List, 0, UARTMEM_READ_FAILED, 0, "Uart Read Err\n"},
    {"ListMiss", true,
     [](fake::State &s) {
         // 0x10 is due second, so 0x14 is a miss.
         Replies(s, {0x40, 0x14});
     },
     List, 0, UARTMEM_MISS, 0, "Memory Miss\n"},

    {"WriteBlockOk", true, Nothing, [] { return WriteMemoryBlock(0x10, DATA, 4); }, 4, UARTMEM_OK,
     0, ""},
    {"WriteBlockNullValues", true, Nothing, [] { return WriteMemoryBlock(0x10, nullptr, 4); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Write Err\n"},
    {"WriteBlockPast4GiB", true, Nothing, [] { return WriteMemoryBlock(0xFFFFFFF8, DATA, 4); }, -1,
     UARTMEM_BAD_ARGUMENT, 0, "Uart Write Err\n"},
    {"WriteBlockNotOpen", false, Nothing, [] { return WriteMemoryBlock(0x10, DATA, 4); }, 0,
     UARTMEM_NOT_OPEN, 0, "Uart Write Err\n"},
    {"WriteBlockFails", true, WriteFails, [] { return WriteMemoryBlock(0x10, DATA, 4); }, 0,
     UARTMEM_WRITE_FAILED, 0, "Uart Write Err\n"},

    {"LoadOk", true, [](fake::State &s) { Replies(s, {0x18}); }, Load, 3, UARTMEM_OK, 0, ""},
    {"LoadNullReadBacks", true, Nothing,
     [] { return WriteMemoryBlockReadBack(0x10, DATA, 3, nullptr, 1); }, -1, UARTMEM_BAD_ARGUMENT,
     0, "Uart Write Err\n"},
    {"LoadBadWindow", true, Nothing,
     [] { return WriteMemoryBlockReadBack(0x10, DATA, 3, words, 0); }, -1, UARTMEM_BAD_ARGUMENT, 0,
     "Uart Write Err\n"},
    {"LoadNotOpen", false, Nothing, Load, 0, UARTMEM_NOT_OPEN, 0, "Uart Write Err\n"},
    {"LoadWriteFails", true, WriteFails, Load, 0, UARTMEM_WRITE_FAILED, 0, "Uart Write Err\n"},
    {"LoadNoReply", true, Silent, Load, 0, UARTMEM_NO_REPLY, 0, "Uart Read Err\n"},
    {"LoadMiss", true, [](fake::State &s) { Replies(s, {0x14}); }, Load, 0, UARTMEM_MISS, 0,
     "Memory Miss\n"},
};

// Library already brings in the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class Results : public Library, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(Results, EachCallLeavesItsOwnResult)
{
    const ResultCase &c = GetParam();
    // Opening comes before the script, or a script that breaks the port could spoil this step
    // instead of the call under test.
    if (c.open)
        OpenPort();
    c.script(port());
    // Left by a call before: the case's own call must set both.
    SetResult(-99, 1234);

    std::int32_t returned = 0;
    // The return value leaves through the captured variable because Printed itself returns the
    // text that was written.
    const std::string printed = Printed([&] { returned = c.call(); });
    EXPECT_EQ(c.returns, returned);
    // Starts at a value no row expects, so a row expecting 0 passes only if GetLastResult writes
    // it.
    std::int32_t osError = -1;
    EXPECT_EQ(c.result, GetLastResult(&osError));
    EXPECT_EQ(c.osError, osError);
    // An empty string is still compared and means that nothing may be printed; only
    // OpenNameTooLong skips the check.
    if (c.line != nullptr) {
        EXPECT_EQ(c.line, printed);
    }
    // Asking changes nothing.
    GetLastMessage();
    // Also shows that the system error may be left out by passing nullptr.
    EXPECT_EQ(c.result, GetLastResult(nullptr));
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Calls, Results, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

using Messages = Library;

// The line is "Uart Read Err\n": 14 characters.
TEST_F(Messages, TheCopyIsCutToFitAndAlwaysEnded)
{
    // Leaves the line that the copies below are taken from. No port is opened: the null pointer
    // alone is enough to fail the call.
    Printed([] { ReadMemory(0x10, nullptr); });
    // A size counts the terminator: 15 holds all 14 characters, 14 loses the newline, and 1 has
    // room for the terminator only.
    const struct {
        std::int32_t size;
        const char *copied; // nullptr: the buffer is left alone
    } cases[] = {{64, "Uart Read Err\n"},
                 {15, "Uart Read Err\n"},
                 {14, "Uart Read Err"},
                 {2, "U"},
                 {1, ""},
                 {0, nullptr},
                 {-1, nullptr}};
    for (const auto &c : cases) {
        char buffer[64];
        // The filler shows which bytes the copy touched.
        std::memset(buffer, '#', sizeof buffer);
        // The full length is returned even when the copy is cut, so a caller can tell that it
        // needs 14 + 1 bytes.
        EXPECT_EQ(14, GetLastMessageCopy(buffer, c.size)) << c.size;
        if (c.copied == nullptr) {
            EXPECT_EQ('#', buffer[0]) << c.size;
        } else {
            EXPECT_STREQ(c.copied, buffer) << c.size;
            // The first byte after the terminator: for size 2 that is buffer[2], behind "U" and
            // its zero.
            EXPECT_EQ('#', buffer[std::strlen(c.copied) + 1]) << "nothing written past the end";
        }
    }
    // With no buffer the call only reports the length.
    EXPECT_EQ(14, GetLastMessageCopy(nullptr, 64));
    EXPECT_EQ(UARTMEM_BAD_ARGUMENT, GetLastResult(nullptr)) << "asking leaves the result";
}

TEST_F(Messages, ACallWithoutALineLeavesAnEmptyCopy)
{
    // Puts a line in place first, so that the empty copy below shows it was cleared and not merely
    // never set.
    Printed([] { ReadMemory(0x10, nullptr); });
    // Writing zero words succeeds even from a null pointer, and success leaves an empty line.
    EXPECT_EQ(0, WriteMemoryBlock(0x10, nullptr, 0));
    char buffer[8] = "#######";
    EXPECT_EQ(0, GetLastMessageCopy(buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
}

// Quiet: nothing on standard output, the line and result kept as ever.
TEST_F(Messages, PrintingOffKeepsTheLineForBothCalls)
{
    // The setter returns the setting it replaces, here the initial one.
    EXPECT_EQ(1, SetMessagesPrinted(0)) << "on by default";
    port().openResult = INVALID_HANDLE_VALUE;
    EXPECT_EQ("", Printed([] { EXPECT_EQ(-1, OpenConnection(nullptr, "COM9")); }));
    EXPECT_STREQ("Open \\\\.\\COM9 Err: 2\n", GetLastMessage());
    char buffer[64];
    // Five characters for "Open ", eight for the port path, six for " Err: ", then the digit and
    // the newline.
    EXPECT_EQ(21, GetLastMessageCopy(buffer, sizeof buffer));
    EXPECT_STREQ("Open \\\\.\\COM9 Err: 2\n", buffer);
    std::int32_t osError = 0;
    EXPECT_EQ(UARTMEM_OPEN_FAILED, GetLastResult(&osError));
    EXPECT_EQ(2, osError);
    // Returns 0, the setting made above. The 7 is kept as plain on, which is why the last call in
    // this test gets 1 back.
    EXPECT_EQ(0, SetMessagesPrinted(7));
    EXPECT_EQ(UARTMEM_OPEN_FAILED, GetLastResult(nullptr)) << "setting is not a call that acts";
    EXPECT_EQ("Uart Write Err\n", Printed([] { WriteMemory(0x10, 1); }));
    // Printing is on again when the test ends.
    EXPECT_EQ(1, SetMessagesPrinted(1));
}

} // namespace
