// The POSIX stand-in for the Windows communications calls, on real
// pseudo-terminals.
#include "ports/posix/exact_rate.h"
#include "ports/posix/posix_port.h"
#include "ports/posix/wincomm.h"
#include "measure.h"
#include "pseudo_terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;

HANDLE Open(const std::string &name)
{
    return CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Gives the same constant to reads and writes, in milliseconds. Writes get no per-byte part, so
// `multiplier` and `interval` shape reads only.
COMMTIMEOUTS Timeouts(DWORD interval, DWORD multiplier, DWORD constant)
{
    return COMMTIMEOUTS{interval, multiplier, constant, 0, constant};
}

// Each test gets a fresh pseudo-terminal and at most one port handle to clean up. TearDown runs
// before `pty` is destroyed, so the port is closed while its terminal still exists.
class PosixPort : public ::testing::Test {
protected:
    Pty pty;
    // INVALID_HANDLE_VALUE means there is nothing to close. A test that closes the handle itself
    // has to put this value back, or TearDown closes it a second time.
    HANDLE h = INVALID_HANDLE_VALUE;

    // By default a read ends after one second in all, however many bytes were asked for. The
    // assertions here leave only this helper when they fail; the test that called it goes on.
    void OpenPort(COMMTIMEOUTS t = Timeouts(0, 0, 1000))
    {
        h = Open(pty.name);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << "error " << GetLastError();
        ASSERT_TRUE(SetCommTimeouts(h, &t));
    }
    void TearDown() override
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }

    // Reads until count bytes or a call that brings nothing.
    Bytes ReadUpTo(DWORD count)
    {
        Bytes got(count);
        DWORD done = 0;
        while (done < count) {
            DWORD n = 0;
            // Each call starts a bound of its own, so bytes that trickle in can keep the loop
            // going well past one time-out. A failed call ends it just as an empty one does, and
            // the caller sees only a short result.
            if (!ReadFile(h, got.data() + done, count - done, &n, nullptr) || n == 0)
                break;
            done += n;
        }
        // Cut to what arrived, so that comparing with an expected list checks the length as well
        // as the values.
        got.resize(done);
        return got;
    }
};

TEST_F(PosixPort, EveryByteValueCrossesACookedTtyUnchangedBothWays)
{
    // Has to come before the open, as undoing these settings is the open's work. Left in force,
    // ICRNL would turn 13 into 10, ISTRIP would turn 0x80 into 0, and 17 and 19 would be taken as
    // flow control.
    pty.MakeCooked();
    OpenPort();
    pty.Send(AllByteValues());
    EXPECT_EQ(AllByteValues(), ReadUpTo(256));

    DWORD n = 0;
    const Bytes all = AllByteValues();
    ASSERT_TRUE(WriteFile(h, all.data(), 256, &n, nullptr));
    EXPECT_EQ(256u, n);
    // Asks for one byte more than the 256 written, so a single echoed or added byte makes the
    // result too long. When all is well the call waits out its 300 ms.
    EXPECT_EQ(all, pty.Receive(257, 300)); // and no echo of what was sent
}

constexpr uid_t NOBODY = 65534;

// Opens the port in a child process, as an ordinary user when the tests run
// as root (root passes checks, TIOCEXCL among them, that users meet). Gives
// 0 for an open, else the error.
DWORD OpenAsAUser(const std::string &name)
{
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. 99 marks a failure to step down, so it can't pass for an open.
        if (getuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(99);
        const HANDLE other = Open(name);
        // The result travels as an exit status, which keeps only eight bits; ERROR_ACCESS_DENIED,
        // 5, fits. _exit skips the exit handlers and buffered output that the child inherited from
        // the test program.
        _exit(other == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 98 stands for a child that was ended by a signal and so has no status to give.
    return WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 98;
}

TEST_F(PosixPort, APortIsHeldExclusively)
{
    // Lets the ordinary user past the file's permissions, so that a refusal can only come from the
    // hold on the port.
    ASSERT_EQ(0, chmod(pty.path.c_str(), 0666));
    OpenPort();
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(pty.name));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ(ERROR_ACCESS_DENIED, OpenAsAUser(pty.name)) << "nor from another process";

    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(0u, OpenAsAUser(pty.name)) << "closing released the port";
}

// The far end keeps the tty alive (a simulator, a network bridge) while the
// holder dies without closing: nothing of its hold may outlive it.
TEST_F(PosixPort, AHolderThatDiesLeavesThePortFree)
{
    ASSERT_EQ(0, chmod(pty.path.c_str(), 0666));
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    // The holder is a separate process because its death is the point. The test's own `pty.slave`
    // stays open throughout, so the terminal never sees its last close, and a mark left on the
    // terminal itself would still be there afterwards.
    const pid_t holder = fork();
    if (holder == 0) {
        const bool opened = Open(pty.name) != INVALID_HANDLE_VALUE;
        // One byte tells the parent that the open has been tried and how it went, so the parent
        // never tests the port too early.
        if (write(ready[1], opened ? "o" : "x", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    // With the parent's copy of the writing end closed, a holder that dies before writing gives
    // the read below an end of file instead of leaving it waiting for good.
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(1, read(ready[0], &said, 1));
    close(ready[0]);
    ASSERT_EQ('o', said);
    EXPECT_EQ(ERROR_ACCESS_DENIED, OpenAsAUser(pty.name)) << "held while the holder lives";
    // SIGKILL can't be caught, so no code of the holder's runs to release the port; what frees it
    // must be the kernel closing its descriptors.
    kill(holder, SIGKILL);
    // Waiting for the child makes sure it is gone, descriptors and all, before the port is tried
    // again.
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(0u, OpenAsAUser(pty.name)) << "free as soon as it is gone";
}

TEST_F(PosixPort, ClosingLeavesTheModemLinesUp)
{
    termios t;
    ASSERT_EQ(0, tcgetattr(pty.slave, &t));
    // With HUPCL set, the last close of a tty drops its modem lines. A pseudo-terminal has no such
    // lines to watch, so the test looks at whether the flag is cleared.
    t.c_cflag |= HUPCL; // as real serial ports come up
    ASSERT_EQ(0, tcsetattr(pty.slave, TCSANOW, &t));
    OpenPort();
    ASSERT_EQ(0, tcgetattr(pty.slave, &t));
    EXPECT_EQ(0u, t.c_cflag & HUPCL);
}

// One read() takes all that is waiting; what a ReadFile didn't ask for is
// still the port's input: counted, given to the next ReadFile in order, and
// emptied by a purge, wherever it lies.
TEST_F(PosixPort, BytesReadAheadAreStillWaiting)
{
    // Both rounds use the same pseudo-terminal, so each must leave it empty and the port closed
    // for the next open.
    for (const bool purge : {false, true}) {
        SCOPED_TRACE(purge);
        OpenPort();
        pty.Send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        EXPECT_EQ((Bytes{1, 2, 3, 4}), ReadUpTo(4));
        COMSTAT status{};
        ASSERT_TRUE(ClearCommError(h, nullptr, &status));
        // Ten sent less four read leaves six.
        EXPECT_EQ(6u, status.cbInQue);
        if (purge) {
            ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
            // These time-outs make a read return at once with whatever is there, so finding the
            // queue empty costs no wait.
            COMMTIMEOUTS now = Timeouts(MAXDWORD, 0, 0);
            ASSERT_TRUE(SetCommTimeouts(h, &now));
            EXPECT_TRUE(ReadUpTo(6).empty());
        } else {
            EXPECT_EQ((Bytes{5, 6, 7, 8, 9, 10}), ReadUpTo(6));
        }
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
}

TEST_F(PosixPort, ClearCommErrorTellsWhatWaits)
{
    OpenPort();
    pty.Send({1, 2, 3, 4, 5});
    // Without this wait the count could be taken before the kernel has handed all five bytes over.
    ASSERT_TRUE(pty.AwaitArrived(5));
    // Starts at a value other than 0, so the 0 below proves the call wrote it.
    DWORD errors = 7;
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(h, &errors, &status));
    EXPECT_EQ(0u, errors);
    EXPECT_EQ(5u, status.cbInQue);
    EXPECT_EQ(0u, status.cbOutQue);
    EXPECT_TRUE(ClearCommError(h, nullptr, nullptr));
    EXPECT_FALSE(ClearCommError(INVALID_HANDLE_VALUE, &errors, &status));
}

// Names to device paths, as a pure mapping: what \\.\NAME opens.
// The driver's counts between two readings, as ClearCommError's mask: any
// change (the counts wrap) is an error of its kind.
TEST(LineErrorCounts, EachChangedCountIsItsErrorBit)
{
    // The counts are, in order, framing, parity, overrun, buffer overrun and break, as the masks
    // below show. A count that rises by two, as 7 to 9 does, still gives one bit. In the last row
    // 5 has wrapped to the lowest int, so a test for "greater" would miss it; only "different"
    // works.
    const LineErrorCounts base{5, 6, 7, 8, 9};
    const struct {
        LineErrorCounts after;
        DWORD mask;
    } cases[] = {
        {{5, 6, 7, 8, 9}, 0},
        {{6, 6, 7, 8, 9}, CE_FRAME},
        {{5, 7, 7, 8, 9}, CE_RXPARITY},
        {{5, 6, 9, 8, 9}, CE_OVERRUN},
        {{5, 6, 7, 9, 9}, CE_RXOVER},
        {{5, 6, 7, 8, 10}, CE_BREAK},
        {{-2147483647 - 1, 6, 7, 8, 10}, CE_FRAME | CE_BREAK},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.mask, LineErrorsBetween(base, c.after));
}

// A pseudo-terminal keeps no counts: learnt at open, and its ClearCommError
// reports none.
TEST(LineErrorCounts, APseudoTerminalHasNone)
{
    Pty pty;
    LineErrorCounts counts{};
    EXPECT_FALSE(ReadLineErrorCounts(pty.slave, counts));
}

TEST(DevicePaths, NamesMapUnderDevAndNothingEscapesIt)
{
    const struct {
        const char *name;
        const char *path; // nullptr: refused
        DWORD error;
    } cases[] = {
        {"\\\\.\\ttyUSB0", "/dev/ttyUSB0", 0},
        {"\\\\.\\pts/3", "/dev/pts/3", 0},
        {"\\\\.\\/dev/ttyUSB0", "/dev/ttyUSB0", 0},
        {"\\\\.\\/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x", 0},
        {"\\\\.\\shm/board..1", "/dev/shm/board..1", 0},
        {"\\\\.\\../tmp/fifo", nullptr, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\shm/../../tmp/fifo", nullptr, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\/dev/../tmp/fifo", nullptr, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\pts/..", nullptr, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\..", nullptr, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\", nullptr, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\/dev/", nullptr, ERROR_FILE_NOT_FOUND},
        {"ttyUSB0", nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        char path[64] = "untouched";
        const DWORD error = DevicePathOf(c.name, path, sizeof path);
        EXPECT_EQ(c.error, error) << c.name;
        if (c.path != nullptr) {
            EXPECT_STREQ(c.path, path) << c.name;
        }
    }
    char tiny[8];
    // "/dev/ttyUSB0" needs 13 bytes with its terminator and `tiny` has 8, so the path is refused
    // rather than cut short to name some other device.
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, DevicePathOf("\\\\.\\ttyUSB0", tiny, sizeof tiny));
    EXPECT_EQ(ERROR_INVALID_NAME, DevicePathOf(nullptr, tiny, sizeof tiny));
}

TEST_F(PosixPort, OnlyTerminalsOpen)
{
    // The process id keeps test runs at the same time from using each other's file.
    const std::string file = "uartmem-test-" + std::to_string(getpid());
    const std::string path = "/dev/shm/" + file;
    std::ofstream(path) << "keep";
    // In turn: nothing there, a regular file, a directory, and two character devices that aren't
    // terminals. All five give the same error, so a caller can't tell them apart.
    for (const std::string &name : {std::string("uartmem-no-such-port"), "shm/" + file,
                                    std::string("shm"), std::string("null"), std::string("zero")}) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, Open(name)) << name;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError()) << name;
    }
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The refused open must not have truncated the file or written to it.
    EXPECT_EQ("keep", content);
    std::remove(path.c_str());
}

// Opening a FIFO, even for a moment, wakes whoever waits on its other end.
TEST_F(PosixPort, AFifoIsNeverOpenedByAnyName)
{
    const std::string name = "uartmem-fifo-" + std::to_string(getpid());
    const std::string fifo = "/tmp/" + name, link = "/dev/shm/" + name;
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // The link gives the FIFO a name under /dev, so the last two names below pass the path mapping
    // and must be refused by a look at what they lead to.
    ASSERT_EQ(0, symlink(fifo.c_str(), link.c_str()));
    const pid_t reader = fork();
    if (reader == 0) {
        open(fifo.c_str(), O_RDONLY); // returns only once a writer opens it
        _exit(0);
    }
    for (const std::string &given : {"../tmp/" + name, "shm/" + name, "/dev/shm/" + name}) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, Open(given)) << given;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError()) << given;
    }
    // Time for a reader that was woken to run and exit, so that the check below would catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // With WNOHANG, 0 means the child is still running, here still blocked in its open.
    EXPECT_EQ(0, waitpid(reader, nullptr, WNOHANG)) << "the reader was woken";
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    unlink(link.c_str());
    unlink(fifo.c_str());
}

// A link in a folder anyone may write to (/dev/shm) can be pointed elsewhere
// between any two steps of an open. Swapped as fast as it will go between a
// port and a FIFO, the port opens and the FIFO never does: its opens for
// writing (the port's kind) would show when they closed, and a descriptor
// that only names it (O_PATH) writes nothing.
TEST_F(PosixPort, ALinkSwappedBetweenAPortAndAFifoNeverOpensTheFifo)
{
    const std::string name = "uartmem-swap-" + std::to_string(getpid());
    const std::string fifo = "/tmp/" + name, link = "/dev/shm/" + name;
    const std::string next = link + ".next";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, symlink(pty.path.c_str(), link.c_str()));
    // Non-blocking, so that reading the watch when nothing has happened fails at once with -1,
    // which is the result the test wants.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_LE(0, watch);
    // Set before the swapping starts, so no open of the FIFO can slip by unseen.
    ASSERT_LE(0, inotify_add_watch(watch, fifo.c_str(), IN_OPEN | IN_CLOSE_WRITE));

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (bool toFifo = true; !done; toFifo = !toFifo) {
            unlink(next.c_str());
            // symlink won't replace an existing name, so the new link is made beside the old one
            // and renamed over it in one step. The name always leads somewhere, and a refusal
            // can't be blamed on a missing link.
            if (symlink((toFifo ? fifo : pty.path).c_str(), next.c_str()) == 0)
                rename(next.c_str(), link.c_str());
        }
    });
    int opened = 0, refused = 0;
    // Makes at least 20000 tries, then goes on until there have been 20 opens and 20 refusals, but
    // stops at 200000 whatever the score.
    for (int tries = 0; tries < 200000 && (tries < 20000 || opened < 20 || refused < 20); ++tries) {
        const HANDLE port = Open("shm/" + name);
        if (port != INVALID_HANDLE_VALUE) {
            ++opened;
            CloseHandle(port);
        } else {
            ASSERT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
            ++refused;
        }
    }
    done = true;
    swapper.join();
    // Both outcomes must have occurred, or the link was never seen pointing each way and the
    // silent watch below proves nothing.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
    inotify_event events[16];
    EXPECT_GT(0, read(watch, events, sizeof events)) << "the FIFO was opened";
    close(watch);
    unlink(next.c_str());
    unlink(link.c_str());
    unlink(fifo.c_str());
}

TEST_F(PosixPort, ANameWithItsDirectoryOpensThatPort)
{
    h = Open(pty.path);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << "error " << GetLastError();
}

TEST_F(PosixPort, BadNamesAndHandlesAreRefused)
{
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(std::string(300, 'x')));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());

    std::uint8_t buf[4];
    DWORD n = 7;
    // The last is neither null nor the invalid value but a pointer to something that is no port,
    // so testing for the two special values isn't enough.
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&n)}) {
        EXPECT_FALSE(ReadFile(bad, buf, 4, &n, nullptr));
        // `n` starts at 7, so the first round shows that a refused read still sets the count to 0.
        EXPECT_EQ(0u, n);
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
        EXPECT_FALSE(CloseHandle(bad));
    }
    OpenPort();
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h)) << "a handle closes once";
    h = INVALID_HANDLE_VALUE;
}

TEST_F(PosixPort, TheFarEndClosingEndsABlockingRead)
{
    OpenPort(Timeouts(0, 0, 0)); // no bound: only the hang-up can end it
    // The delay lets ReadFile block first, so the hang-up meets a read already waiting.
    // `pty.slave` stays open; closing the master is what hangs up the line.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.CloseMaster();
    });
    std::uint8_t buf[12];
    DWORD n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadFile(h, buf, 12, &n, nullptr));
    EXPECT_EQ(ERROR_NOT_READY, GetLastError());
    EXPECT_LT(SecondsSince(start), 1.0);
    closer.join();
    // After a hang-up a write fails with the same error as a read.
    EXPECT_FALSE(WriteFile(h, buf, 12, &n, nullptr));
    EXPECT_EQ(ERROR_NOT_READY, GetLastError());
}

TEST_F(PosixPort, ASilentLineEndsAReadAtTheBoundWithoutSpinning)
{
    OpenPort();
    std::uint8_t buf[12];
    DWORD n = 99;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuSeconds();
    // Running out of time is a success with a count of 0, not a failure; callers have to look at
    // the count.
    EXPECT_TRUE(ReadFile(h, buf, 12, &n, nullptr));
    EXPECT_EQ(0u, n);
    EXPECT_TRUE(Took(1.0, SecondsSince(start)));
    // Compares this thread's CPU time with the second that passed: a loop that kept asking would
    // use up much of that second, a sleeping wait almost none.
    EXPECT_LT(ThreadCpuSeconds() - cpu, 0.05);
}

void Ignore(int) {}

// A signal comes about every 40 ms, some twelve within the 500 ms bound. A wait that began again
// with the full 500 ms after each would not end while they kept coming, so the time left has to be
// worked out from a fixed end.
TEST_F(PosixPort, SignalsDoNotRestartTheBound)
{
    OpenPort(Timeouts(0, 0, 500));
    struct sigaction sa {};
    sa.sa_handler = Ignore; // no SA_RESTART: poll returns EINTR
    struct sigaction old {};
    sigaction(SIGUSR1, &sa, &old);
    const pthread_t reader = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    std::uint8_t buf[12];
    DWORD n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadFile(h, buf, 12, &n, nullptr));
    // Taken before the join, which may add up to 40 ms of the other thread's sleep.
    const double took = SecondsSince(start);
    done = true;
    interrupter.join();
    // Only after the join: by default SIGUSR1 ends the process, so the old action must not return
    // while signals may still be sent.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(0u, n);
    EXPECT_TRUE(Took(0.5, took));
}

// How each kind of read time-out ends a call for 12 bytes when 3 are waiting.
struct ReadBound {
    const char *name;
    COMMTIMEOUTS timeouts;
    double seconds; // how long the call takes
};

void PrintTo(const ReadBound &b, std::ostream *os)
{
    *os << b.name;
}

class ReadBounds : public PosixPort, public ::testing::WithParamInterface<ReadBound> {};

TEST_P(ReadBounds, ReturnWhatCameWhenTheBoundIsReached)
{
    OpenPort(GetParam().timeouts);
    pty.Send({1, 2, 3});
    // The kinds that return at once would otherwise find fewer than three bytes.
    ASSERT_TRUE(pty.AwaitArrived(3));
    std::uint8_t buf[12];
    DWORD n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadFile(h, buf, 12, &n, nullptr));
    EXPECT_EQ(3u, n);
    // Returning at once must stay well short of the 0.8 s bound it could wait.
    EXPECT_TRUE(Took(GetParam().seconds, SecondsSince(start), GetParam().seconds > 0 ? 1.5 : 0.5));
}

// PerByte counts the bytes asked for, not those that came: 12 * 25 ms is 0.3 s. Interval runs from
// the last byte, already in, so 0.2 s. FirstBytes would wait up to 0.8 s for a first byte, but
// returns at once as three are there.
INSTANTIATE_TEST_SUITE_P(Kinds, ReadBounds,
                         ::testing::Values(ReadBound{"Total", Timeouts(0, 0, 300), 0.3},
                                           ReadBound{"PerByte", Timeouts(0, 25, 0), 0.3},
                                           ReadBound{"Interval", Timeouts(200, 0, 0), 0.2},
                                           ReadBound{"WhatIsThere", Timeouts(MAXDWORD, 0, 0), 0.0},
                                           ReadBound{"FirstBytes",
                                                     Timeouts(MAXDWORD, MAXDWORD, 800), 0.0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PosixPort, AWriteThatCannotDrainEndsAtTheBound)
{
    OpenPort(Timeouts(0, 0, 300)); // nobody reads the far end
    // A mebibyte is far more than a pseudo-terminal buffers, so the write is sure to stall part of
    // the way.
    const Bytes block(1 << 20, 0x55);
    DWORD n = 0;
    const auto start = std::chrono::steady_clock::now();
    // A write cut off by its bound also succeeds; only `n` tells that part of the block was left
    // unsent.
    EXPECT_TRUE(WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &n, nullptr));
    EXPECT_TRUE(Took(0.3, SecondsSince(start)));
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, block.size());
}

TEST_F(PosixPort, PurgeEmptiesTheInputQueueButRecallsNothingSent)
{
    OpenPort(Timeouts(MAXDWORD, 0, 0));
    pty.Send({1, 2, 3, 4, 5});
    const std::uint8_t sent[3] = {7, 8, 9};
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, sent, 3, &n, nullptr));
    // Makes sure there is input for the purge to discard; bytes arriving after it would rightly
    // still be read.
    ASSERT_TRUE(pty.AwaitArrived(5));
    ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
    EXPECT_TRUE(ReadUpTo(5).empty());
    // A pseudo-terminal delivers at once: the far end still gets what was sent.
    EXPECT_EQ((Bytes{7, 8, 9}), pty.Receive(3, 200));
}

// Reads the settings afresh at each call, `field` choosing which of the flag words to give. On
// Linux the master end reports the slave's settings, so the tests can check what the port did
// without going through the port.
tcflag_t Flags(int fd, tcflag_t termios::*field)
{
    termios t;
    tcgetattr(fd, &t);
    return t.*field;
}

TEST_F(PosixPort, LineSettingsReadAndApplyThroughTermios)
{
    pty.MakeCooked();
    OpenPort();
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(sizeof(DCB), dcb.DCBlength);
    EXPECT_EQ(1u, dcb.fBinary);
    EXPECT_EQ(0u, dcb.fOutX) << "an open leaves a binary line";
    EXPECT_EQ(0u, dcb.fInX);

    // (A pseudo-terminal keeps 8 data bits and no parity whatever is asked.)
    dcb.BaudRate = 9600;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    ASSERT_TRUE(SetCommState(h, &dcb));
    termios t;
    tcgetattr(pty.master, &t);
    EXPECT_EQ(B9600, cfgetospeed(&t));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(static_cast<tcflag_t>(IXON | IXOFF), t.c_iflag & (IXON | IXOFF));

    DCB back;
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(9600u, back.BaudRate);
    EXPECT_EQ(TWOSTOPBITS, back.StopBits);
    EXPECT_EQ(1u, back.fOutX);
    EXPECT_EQ(1u, back.fInX);

    // The second change takes everything back, showing that SetCommState clears bits as well as
    // setting them and leaves the line raw while doing so.
    back.BaudRate = 115200;
    back.StopBits = ONESTOPBIT;
    back.fOutX = back.fInX = 0;
    ASSERT_TRUE(SetCommState(h, &back));
    EXPECT_EQ(0u, Flags(pty.master, &termios::c_iflag) & (IXON | IXOFF | ICRNL | ISTRIP));
    EXPECT_EQ(0u, Flags(pty.master, &termios::c_lflag) & (ICANON | ECHO | ISIG));
    EXPECT_EQ(0u, Flags(pty.master, &termios::c_oflag) & OPOST);
    EXPECT_EQ(0u, Flags(pty.master, &termios::c_cflag) & CSTOPB);
}

// Character formats a real UART has, through termios and back.
struct Format {
    BYTE size, parity, stop;
    tcflag_t cflag; // what termios holds of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
};

void PrintTo(const Format &f, std::ostream *os)
{
    *os << int(f.size) << "/" << int(f.parity) << "/" << int(f.stop);
}

class Formats : public ::testing::TestWithParam<Format> {};

// Works on plain structures with no port open, as a pseudo-terminal would not keep these sizes and
// parities.
TEST_P(Formats, MapToTermiosAndBack)
{
    const Format &f = GetParam();
    termios tio{};
    DCB dcb{};
    dcb.BaudRate = 19200;
    dcb.ByteSize = f.size;
    dcb.Parity = f.parity;
    dcb.StopBits = f.stop;
    ASSERT_TRUE(TermiosFromDcb(dcb, tio));
    EXPECT_EQ(f.cflag, tio.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB));
    DCB back;
    // DTR and RTS aren't part of termios, so their state comes in as modem bits. Only DTR is given
    // here, hence one enabled and the other disabled below.
    DcbFromTermios(tio, TIOCM_DTR, back);
    EXPECT_EQ(19200u, back.BaudRate);
    EXPECT_EQ(f.size, back.ByteSize);
    EXPECT_EQ(f.parity, back.Parity);
    EXPECT_EQ(f.stop, back.StopBits);
    EXPECT_EQ(DTR_CONTROL_ENABLE, back.fDtrControl);
    EXPECT_EQ(RTS_CONTROL_DISABLE, back.fRtsControl);
}

// With CMSPAR the parity bit is fixed, and PARODD then chooses mark over space. CSTOPB stands for
// two stop bits except with five data bits, where it is read back as one and a half, so the way
// back has to look at the size too.
INSTANTIATE_TEST_SUITE_P(
    Uart, Formats,
    ::testing::Values(Format{8, NOPARITY, ONESTOPBIT, CS8},
                      Format{7, EVENPARITY, ONESTOPBIT, CS7 | PARENB},
                      Format{7, ODDPARITY, TWOSTOPBITS, CS7 | PARENB | PARODD | CSTOPB},
                      Format{8, MARKPARITY, ONESTOPBIT, CS8 | PARENB | PARODD | CMSPAR},
                      Format{6, SPACEPARITY, TWOSTOPBITS, CS6 | PARENB | CMSPAR | CSTOPB},
                      Format{5, NOPARITY, ONE5STOPBITS, CS5 | CSTOPB}));

// Standard rates through their Bnnn constant; others exactly, with BOTHER.
TEST_F(PosixPort, RatesAreSetAsAskedWithOrWithoutAConstant)
{
    OpenPort();
    struct Case {
        DWORD rate;
        speed_t code;
    };
    const speed_t exact = ExactRateCode();
    // The order goes from a constant to exact rates and back again, so an exact rate, or an input
    // rate set apart, that lingered from the round before would show up in the next.
    for (const Case c : {Case{921600, B921600}, Case{250000, exact}, Case{1843200, exact},
                         Case{3000000, B3000000}, Case{150, B150}}) {
        DCB dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = c.rate;
        ASSERT_TRUE(SetCommState(h, &dcb)) << c.rate;
        termios t;
        tcgetattr(pty.master, &t);
        EXPECT_EQ(c.code, cfgetospeed(&t)) << c.rate;
        EXPECT_EQ(c.rate, ExactRateOf(pty.master)) << "as the kernel holds it";
        EXPECT_EQ(c.rate, ExactInputRateOf(pty.master)) << "both ways, whatever came before";
        DCB back;
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(c.rate, back.BaudRate);
    }
}

TEST_F(PosixPort, SettingsTermiosCannotExpressAreRefused)
{
    OpenPort();
    DCB good;
    ASSERT_TRUE(GetCommState(h, &good));
    // Each change is made to a new copy of settings the port itself reported, so the one altered
    // field is the only reason for a refusal.
    const auto refused = [&](auto change) {
        DCB d = good;
        change(d);
        const BOOL ok = SetCommState(h, &d);
        return !ok && GetLastError() == ERROR_INVALID_PARAMETER;
    };
    EXPECT_TRUE(refused([](DCB &d) { d.BaudRate = 0; }));
    EXPECT_TRUE(refused([](DCB &d) { d.ByteSize = 9; }));
    EXPECT_TRUE(refused([](DCB &d) { d.Parity = 5; }));
    // The port has eight data bits, and one and a half stop bits go only with five, as the last of
    // the formats above has them.
    EXPECT_TRUE(refused([](DCB &d) { d.StopBits = ONE5STOPBITS; }));
    EXPECT_TRUE(SetupComm(h, 1024, 1024));
}

} // namespace
