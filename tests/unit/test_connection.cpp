// OpenConnection and CloseConnection through every state of the connection.
#include "unit/fixture.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Connection = Library;
using Calls = std::vector<std::string>;

// Drives the library's open and close calls against a fake port that logs each driver call by
// name, while the text sent to stdout is captured and compared. A test scripts the fake's results
// first, makes the call, then checks the return code, the printed line and the log. The log grows
// until it is cleared, so tests that compare it after earlier calls clear it before the step they
// measure. The last tests fork a child to check flushing and follow the kept message through a run
// of calls.
TEST_F(Connection, OpenSetsTheLineAndThenClearsIt)
{
    EXPECT_EQ("", Printed([] { EXPECT_EQ(0, OpenConnection(nullptr, "COM3")); }));
    EXPECT_EQ((Calls{"CreateFileA", "SetupComm", "GetCommState", "SetCommState", "SetCommTimeouts",
                     "PurgeComm"}),
              port().calls);
    // The four PurgeComm flags together, 1 + 2 + 4 + 8 = 0x0F: pending transfers are aborted and
    // both queues emptied.
    EXPECT_EQ((std::vector<DWORD>{0x0F}), port().purgeFlags);
    EXPECT_EQ(115200u, port().applied->BaudRate);
    EXPECT_EQ(8, port().applied->ByteSize);
    EXPECT_EQ(NOPARITY, port().applied->Parity);
    EXPECT_EQ(ONESTOPBIT, port().applied->StopBits);
}

TEST_F(Connection, AFailedOpenPrintsOneLineAndDoesNotPurge)
{
    port().openResult = INVALID_HANDLE_VALUE;
    // openError is not set here, so the 2 is what the fake reports by default.
    EXPECT_EQ("Open \\\\.\\COM9 Err: 2\n",
              Printed([] { EXPECT_EQ(-1, OpenConnection(nullptr, "COM9")); }));
    EXPECT_EQ((Calls{"CreateFileA"}), port().calls);
}

TEST_F(Connection, TheReservedArgumentChangesNothing)
{
    for (bool opens : {true, false}) {
        port().openResult = opens ? fake::PORT : INVALID_HANDLE_VALUE;
        for (void *reserved : {static_cast<void *>(nullptr), reinterpret_cast<void *>(0x1234),
                               reinterpret_cast<void *>(~std::uintptr_t{0})}) {
            EXPECT_EQ(opens ? 0 : -1, OpenConnection(reserved, "COM3"));
            // Also runs after a refused open, where it finds nothing to close, so each case starts
            // without a port.
            CloseConnection();
        }
    }
}

TEST_F(Connection, OpenSucceedsWhenTheDeviceRejectsTheSettings)
{
    // Plain open tolerates a refused SetCommState silently; OpenConnectionEx treats the same
    // refusal as a failure, because its caller asked for a particular rate.
    port().setStateOk = false;
    EXPECT_EQ("", Printed([] { EXPECT_EQ(0, OpenConnection(nullptr, "COM3")); }));
}

TEST_F(Connection, OpenExSetsTheRateAskedAndAllElseAsOpen)
{
    for (std::int32_t rate : {150, 9600, 250000, 921600, 3000000}) {
        // Drops the previous round's calls, which end with its CloseHandle.
        port().calls.clear();
        EXPECT_EQ("", Printed([&] { EXPECT_EQ(0, OpenConnectionEx(nullptr, "COM3", rate)); }));
        EXPECT_EQ((Calls{"CreateFileA", "SetupComm", "GetCommState", "SetCommState",
                         "SetCommTimeouts", "PurgeComm"}),
                  port().calls);
        EXPECT_EQ(static_cast<DWORD>(rate), port().applied->BaudRate);
        EXPECT_EQ(8, port().applied->ByteSize);
        EXPECT_EQ(NOPARITY, port().applied->Parity);
        EXPECT_EQ(ONESTOPBIT, port().applied->StopBits);
        // Without this the next round's open would close the old port first, and CloseHandle would
        // lead its log.
        EXPECT_EQ(1, CloseConnection());
    }
}

TEST_F(Connection, OpenExFailsAndClosesWhenTheDriverRefusesTheRate)
{
    port().setStateOk = false;
    EXPECT_EQ("Open \\\\.\\COM3 Err: 87\n",
              Printed([] { EXPECT_EQ(-1, OpenConnectionEx(nullptr, "COM3", 921600)); }));
    // The device had already been opened when the rate was refused, so the failing call has to
    // release the handle itself.
    EXPECT_EQ("CloseHandle", port().calls.back());
    EXPECT_EQ(0, CloseConnection()) << "nothing left open";
    std::uint32_t value = 0;
    // A read sends its request first, so with no port it fails with the write line, not the read
    // line.
    EXPECT_EQ("Uart Write Err\n", Printed([&] { ReadMemory(0, &value); }));
}

TEST_F(Connection, OpenExRefusesARateTooSlowForTheBoundBeforeOpening)
{
    ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
    // 149 is one below the slowest rate accepted above, 150. The negative rate matters because
    // DWORD is unsigned: -115200 converted to it would become 4294852096.
    for (std::int32_t rate : {149, 110, 0, -115200}) {
        port().calls.clear();
        EXPECT_EQ("Open \\\\.\\COM4 Err: 87\n",
                  Printed([&] { EXPECT_EQ(-1, OpenConnectionEx(nullptr, "COM4", rate)); }))
            << rate;
        // Looks only for CreateFileA instead of expecting an empty log, since the first round also
        // closes COM3.
        EXPECT_EQ(std::find(port().calls.begin(), port().calls.end(), "CreateFileA"),
                  port().calls.end());
    }
    EXPECT_EQ(0, CloseConnection()) << "the port open before was closed first";
}

// The states without a port: never opened, open failed, closed.
struct NoPort {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    std::function<void()> enter;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of NoPort.
void PrintTo(const NoPort &p, std::ostream *os)
{
    *os << p.name;
}

class WithoutAPort : public Library, public ::testing::WithParamInterface<NoPort> {};

TEST_P(WithoutAPort, CommandsFailAsUnsentAndCloseIsANoOp)
{
    Printed(GetParam().enter);
    port().calls.clear();
    // A marker value: the refused read must leave the caller's variable at 7.
    std::uint32_t value = 7;
    EXPECT_EQ("Uart Write Err\n", Printed([&] { EXPECT_EQ(-1, ReadMemory(0x10, &value)); }));
    EXPECT_EQ("Uart Write Err\n", Printed([] { EXPECT_EQ(-1, WriteMemory(0x10, 1)); }));
    EXPECT_EQ(7u, value);
    EXPECT_EQ("", Printed([] { EXPECT_EQ(0, CloseConnection()); }));
    // Asked after the close, so closing with no port must leave this result showing too.
    EXPECT_EQ(UARTMEM_NOT_OPEN, GetLastResult(nullptr));
    EXPECT_EQ(HANDLE(NULL), Held());
    // Refused before the port is asked anything; nothing closed.
    EXPECT_EQ(Calls{}, port().calls);
}

INSTANTIATE_TEST_SUITE_P(States, WithoutAPort,
                         ::testing::Values(NoPort{"NeverOpened", [] {}},
                                           NoPort{"OpenFailed",
                                                  [] {
                                                      fake::state().openResult =
                                                          INVALID_HANDLE_VALUE;
                                                      OpenConnection(nullptr, "COM3");
                                                      // Restored so that the commands fail because no port
                                                      // is held, not because the fake still refuses to
                                                      // open.
                                                      fake::state().openResult = fake::PORT;
                                                  }},
                                           NoPort{"Closed",
                                                  [] {
                                                      OpenConnection(nullptr, "COM3");
                                                      CloseConnection();
                                                  }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Connection, CloseClosesTheHandleOnceAndGivesItsResult)
{
    OpenPort();
    EXPECT_EQ("", Printed([] { EXPECT_NE(0, CloseConnection()); }));
    EXPECT_EQ(HANDLE(NULL), Held());
    EXPECT_EQ(0, CloseConnection());
    // Two closes were requested, but the handle may reach CloseHandle once only; a second time
    // could hit a reused handle value.
    EXPECT_EQ((std::vector<HANDLE>{fake::PORT}), port().closed);
}

TEST_F(Connection, AFailedCloseStillForgetsTheHandle)
{
    OpenPort();
    // Makes CloseHandle report failure. The handle is dropped all the same, so later commands are
    // refused as unsent.
    port().closeResult = 0;
    EXPECT_EQ("", Printed([] { EXPECT_EQ(0, CloseConnection()); }));
    EXPECT_EQ(HANDLE(NULL), Held());
    EXPECT_EQ("Uart Write Err\n", Printed([] { WriteMemory(0, 0); }));
}

TEST_F(Connection, OpeningAgainClosesTheOpenPortFirst)
{
    OpenPort();
    EXPECT_EQ(0, OpenConnection(nullptr, "COM4"));
    // The order matters: a serial port is opened exclusively, so reopening the same one would fail
    // while the old handle was held.
    EXPECT_EQ((Calls{"CloseHandle", "CreateFileA"}),
              Calls(port().calls.begin(), port().calls.begin() + 2));
    EXPECT_EQ((std::vector<HANDLE>{fake::PORT}), port().closed);
    EXPECT_EQ("\\\\.\\COM4", port().opens.back().path);
}

TEST_F(Connection, OpenCloseOpenTheSamePort)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, OpenConnection(nullptr, "COM3"));
        EXPECT_NE(0, CloseConnection());
    }
    EXPECT_EQ(3u, port().opens.size());
    EXPECT_EQ(3u, port().closed.size());
}

// A line must reach a pipe even if the host never flushes: run the failing
// call in a child with a fully buffered stdout that exits without flushing.
std::string PrintedByChild(const std::function<void()> &call)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    // Empties the parent's buffer before the fork; otherwise the child would inherit a copy of any
    // pending text.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        static char buffer[4096];
        // The buffer is larger than any line expected here, so only an explicit flush in the
        // library can move the text into the pipe.
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        call();
        // Skips the stdio flush that exit would do, so unflushed text is lost, and keeps the child
        // from running the remaining tests.
        _exit(0);
    }
    // The parent must give up its own write end, or read would never see end of file once the
    // child is gone.
    close(fds[1]);
    std::string out;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

TEST_F(Connection, EveryLineIsFlushedAsItIsPrinted)
{
    EXPECT_EQ("Uart Write Err\n", PrintedByChild([] { WriteMemory(0, 0); }));
    // No port is open here either, yet the line is the read error: the null destination is refused
    // before the missing port is noticed.
    EXPECT_EQ("Uart Read Err\n", PrintedByChild([] { ReadMemory(0, nullptr); }));
    EXPECT_EQ("Open \\\\.\\COM3 Err: 2\n", PrintedByChild([] {
                  // Set in the child's copy of memory only, so the open in the next child still
                  // succeeds.
                  fake::state().openResult = INVALID_HANDLE_VALUE;
                  OpenConnection(nullptr, "COM3");
              }));
    EXPECT_EQ("Memory Miss\n", PrintedByChild([] {
                  OpenConnection(nullptr, "COM3");
                  // The reply carries address 1 while the read asks for 0, hence the miss.
                  fake::state().reads.push_back({Record(0, 1, 0)});
                  std::uint32_t v;
                  ReadMemory(0, &v);
              }));
}

// A host without a console reads the line it would have seen.
TEST_F(Connection, TheLastMessageIsTheLinePrintedOrNothing)
{
    std::uint32_t v = 0;
    // The entries share one library state and must run in this order: the second opens the port
    // that the miss and the successful write need, and the close makes the later write fail. A
    // successful call expects an empty message, so it must clear the one before.
    const std::pair<std::function<void()>, std::string> calls[] = {
        {[] { ReadMemory(0, nullptr); }, "Uart Read Err\n"},
        {[] { OpenConnection(nullptr, "COM3"); }, ""},
        {[&] {
             fake::state().reads.push_back({Record(0, 1, 0)});
             ReadMemory(0, &v);
         },
         "Memory Miss\n"},
        {[] { WriteMemory(0, 0); }, ""},
        {[] { ReadMemory(0, nullptr); }, "Uart Read Err\n"},
        {[] { CloseConnection(); }, ""},
        {[] { WriteMemory(0, 0); }, "Uart Write Err\n"},
        {[] {
             // Never restored, so this entry has to stay last among those that open a port.
             fake::state().openResult = INVALID_HANDLE_VALUE;
             fake::state().openError = 5;
             OpenConnection(nullptr, "COM7");
         },
         "Open \\\\.\\COM7 Err: 5\n"},
    };
    for (const auto &[call, line] : calls) {
        EXPECT_EQ(line, Printed(call)) << "printed";
        EXPECT_STREQ(line.c_str(), GetLastMessage()) << "kept";
    }
    EXPECT_STREQ(GetLastMessage(), GetLastMessage()) << "reading it changes nothing";
}

TEST_F(Connection, AnAbsurdlyLongNameIsKeptCutShortButWhole)
{
    const std::string name(5000, 'x');
    // The fake is not told to refuse, so the name alone makes this open fail.
    Printed([&] { OpenConnection(nullptr, name.c_str()); });
    const std::string kept = GetLastMessage();
    EXPECT_EQ(1023u, kept.size());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(0u, kept.rfind("Open \\\\.\\xxx", 0));
    // The cut takes characters from the name, not the newline: 1023 characters are kept, the last
    // still ending the line.
    EXPECT_EQ('\n', kept.back());
}

} // namespace
