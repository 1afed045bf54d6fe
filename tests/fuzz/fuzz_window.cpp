// Fuzzes the window engine as `uartmem serve` drives it (refused reads
// skipped past, writes taking room, replies taken as they arrive) on the
// scripted fake's line with a clock: the input decides what is sent when,
// which reads the target refuses or answers in two parts, the line's one
// fault and where it falls, and when the server looks. Every word handed on
// must be its own address's, each read gets one outcome, in order, and none
// waits forever.
#include "protocol/record.h"
#include "api/uartmem.h"
#include "serial/timing.h"
#include "serial/uart.h"
#include "serial/window.h"
#include "unit/fake_comm.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Stray bytes, and a byte too many inside a reply, are all this value,
// which no address, word or reply code here holds: a reply that took one
// can't be checked (the wire has no check), one that took none must be its
// own address's.
constexpr std::uint8_t STRAY_BYTE = 0xEE;

// Addresses read: ordinary ones, and ones whose reply a slip of a byte or
// two could leave in place (their bytes alike, or in pairs). Address 0 is
// last, and read only on a line without stray bytes: its reply is zeros up
// to its word, as every reply's code is here, so four stray bytes ahead of
// replies put a code where an address goes and address 0 shows there; the
// wire has no check to tell.
constexpr std::uint32_t ADDRESSES[] = {0x20000000, 0x20000004, 0x20000010, 0x20002000,
                                       0x18181818, 0x33333333, 0x12341234, 0x00000000};

// The target's memory: each address's word, alike where its address is.
std::uint32_t WordAt(std::uint32_t address)
{
    if (address == 0x18181818 || address == 0x33333333)
        return address;
    std::uint32_t word = address * 2654435761u + 0x1234567u;
    for (int i = 0; i < 32; i += 8)
        if (((word >> i) & 0xFF) == STRAY_BYTE)
            word ^= 1u << i;
    return word;
}

fake::Bytes Le(std::uint32_t code, std::uint32_t address, std::uint32_t data)
{
    fake::Bytes b;
    for (std::uint32_t word : {code, address, data})
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return b;
}

// The line's one fault: two can undo each other where the wire has no
// check (a byte lost from a reply and a stray one among the next reply's
// code, say, or a pause past the quiet guard inside the reply behind a
// short one), and nothing then tells that line from a clean one.
enum Fault { NONE, SHORT, MISADDRESSED, DOUBLED, LATE, ONE_TOO_MANY, STRAYS };

struct Run {
    Run(FuzzedDataProvider &input)
        : in(input), fault(input.ConsumeIntegralInRange(0, 6)),
          faultAt(input.ConsumeIntegralInRange<std::uint32_t>(0, 15)), strays(fault == STRAYS)
    {
    }

    FuzzedDataProvider &in;
    int fault;
    std::uint32_t faultAt; // the tag of the read it falls on
    bool strays;
    std::uint32_t nextTag = 0; // the tag of the next read added
    std::uint32_t nextOutcome = 0;
    std::vector<std::uint32_t> asked; // each tag's address

    // How the target answers the read of address just written, as the
    // fake's next reply (and, for one in two parts, its second part): on
    // time, refused, or in two parts (within its bound, and the parts
    // within the line's quiet guard of each other: a longer pause counts as
    // the line gone quiet), and for the one read the fault falls on, the
    // fault.
    void Script(std::uint32_t address, ULONGLONG &restAfterMs, fake::Bytes &rest)
    {
        fake::State &s = fake::state();
        const fake::Bytes right = Le(0, address, WordAt(address));
        const auto onTime = in.ConsumeIntegralInRange<ULONGLONG>(0, 900);
        const bool faulty = nextTag - 1 == faultAt && fault != STRAYS;
        switch (faulty ? fault : in.ConsumeIntegralInRange(0, 2) * 10) {
        case 0:
            s.replies.push_back({onTime, right});
            break;
        case 10: // refused: the agent says nothing
            s.replies.push_back({onTime, {}});
            break;
        case 20: {
            const auto cut = in.ConsumeIntegralInRange<std::ptrdiff_t>(1, 11);
            s.replies.push_back({onTime * 7 / 9, fake::Bytes(right.begin(), right.begin() + cut)});
            rest.assign(right.begin() + cut, right.end());
            restAfterMs = in.ConsumeIntegralInRange<ULONGLONG>(0, UART_QUIET_MS - 1);
            break;
        }
        case SHORT:
            s.replies.push_back({onTime, fake::Bytes(right.begin(), right.end() - 1)});
            break;
        case MISADDRESSED:
            s.replies.push_back({onTime, Le(0, ~address, WordAt(address))});
            break;
        case DOUBLED: {
            fake::Bytes both = Le(0, ~address, ~WordAt(address));
            both.insert(both.end(), right.begin(), right.end());
            s.replies.push_back({onTime, both});
            break;
        }
        case LATE: // past its bound, within the guard after it; later still,
                   // a reply can't be told from a later request's
            s.replies.push_back({in.ConsumeIntegralInRange<ULONGLONG>(1000, 1240), right});
            break;
        default: { // a byte too many
            fake::Bytes more = right;
            more.insert(more.begin() + in.ConsumeIntegralInRange<std::ptrdiff_t>(0, 12),
                        STRAY_BYTE);
            s.replies.push_back({onTime, more});
        }
        }
    }

    // Adds what the input asks while there is room, the target's answers
    // scripted as each read goes, then sends them in one call. A read
    // answered in two parts is the last of its send, so that no reply
    // comes between them.
    void AddAndSend()
    {
        fake::State &s = fake::state();
        ULONGLONG restAfterMs = 0;
        fake::Bytes rest;
        for (int n = in.ConsumeIntegralInRange(1, 6); n > 0 && WindowRoom() > 0 && rest.empty();
             --n) {
            const std::uint32_t address =
                ADDRESSES[in.ConsumeIntegralInRange<std::size_t>(0, fault == STRAYS ? 6 : 7)];
            if (in.ConsumeIntegralInRange(0, 4) == 0) {
                WindowAdd(0, MemoryCommand{UARTMEM_CMD_WRITE, address, WordAt(address)});
                continue;
            }
            Require(WindowAdd(nextTag, MemoryCommand{UARTMEM_CMD_READ, address, 0}),
                    "a read is added while there is room");
            asked.push_back(address);
            ++nextTag;
            Script(address, restAfterMs, rest);
        }
        WindowSend();
        if (!rest.empty()) {
            s.lastReplyAt += restAfterMs;
            s.arrive.push_back({s.lastReplyAt, rest});
        }
    }

    // One burst of stray bytes, at a time the input says.
    void Stray()
    {
        if (!strays)
            return;
        strays = false;
        fake::State &s = fake::state();
        const auto n = in.ConsumeIntegralInRange<std::size_t>(1, 16);
        s.arrive.push_back(
            {s.now + in.ConsumeIntegralInRange<ULONGLONG>(0, 1500), fake::Bytes(n, STRAY_BYTE)});
    }

    void Check(const WindowReply *out, std::int32_t n)
    {
        Require(n >= -1, "a take gives a count, or -1");
        for (std::int32_t i = 0; i < n; ++i) {
            const WindowReply &r = out[i];
            Require(r.tag == nextOutcome && r.tag < asked.size(), "each read's outcome, in order");
            Require(r.address == asked[r.tag], "an outcome carries its read's address");
            ++nextOutcome;
            if (r.how != UART_REPLY_OK)
                continue;
            const fake::Bytes got = Le(r.whole.code, r.whole.address, r.whole.data);
            bool stray = false;
            for (std::uint8_t b : got)
                stray |= b == STRAY_BYTE;
            Require(r.whole.address == r.address, "a word handed on answers its address");
            Require(stray || r.whole.data == WordAt(r.address),
                    "a word handed on is its own address's");
        }
    }

    // One pass as serve makes it: the replies that have arrived, a send
    // when the input says, then those with nothing behind them.
    void Pass(bool send)
    {
        WindowReply out[8];
        std::int32_t n = 0;
        do {
            n = WindowTake(out, 8, WINDOW_ARRIVED, true);
            Check(out, n);
        } while (n == 8);
        // serve asks for the room on every pass, sending or not.
        if (WindowRoom() > 0 && send) {
            if (!WindowBusy())
                UartSettle();
            AddAndSend();
        }
        do {
            n = WindowTake(out, 8, WINDOW_NO_PORT, false);
            Check(out, n);
        } while (n == 8);
    }

    void Wait()
    {
        fake::State &s = fake::state();
        if (in.ConsumeBool()) {
            const std::int32_t ms = WindowNextChangeMs();
            s.now += static_cast<ULONGLONG>(ms < 0 ? 0 : ms);
        } else {
            s.now += in.ConsumeIntegralInRange<ULONGLONG>(0, 1200);
        }
    }
};

void OpenPort()
{
    fake::State &s = fake::state();
    const ULONGLONG start = s.now;
    s.now -= UARTMEM_GAP_MS(115200) + UART_GAP_MARGIN_MS;
    Require(OpenConnection(nullptr, "COM3") == 0, "the fake port opens");
    s.now = start;
    UartForgetOpen();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SetMessagesPrinted(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fake::reset();
    UartReset();
    OpenPort();
    FuzzedDataProvider in(data, size);
    Run run{in};
    WindowStart(WindowRules{in.ConsumeIntegralInRange(1, 8), true, in.ConsumeBool()});
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 3);
        switch (op) {
        case 0:
            run.Pass(true);
            break;
        case 1:
            run.Pass(false);
            break;
        case 2:
            run.Stray();
            break;
        default:
            run.Wait();
            break;
        }
    }
    // Then the line is left alone: every read gets its outcome, each within
    // a bound and a guard of the last.
    for (int pass = 0; pass < 64 && WindowReads() > 0; ++pass) {
        const std::int32_t ms = WindowNextChangeMs();
        fake::state().now += static_cast<ULONGLONG>(ms < 1 ? 1 : ms);
        run.Pass(false);
    }
    Require(WindowReads() == 0, "every read gets its outcome");
    Require(run.nextOutcome == run.asked.size(), "every read added was answered once");
    CloseConnection();
    return 0;
}
