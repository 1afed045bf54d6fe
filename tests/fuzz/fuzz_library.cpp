// Fuzzes the library's functions against the scripted fake of the Windows
// calls: the input decides what each call of the fake delivers (chunk sizes,
// bytes, failures, time-outs), or, on the fake's line with a clock, when the
// target answers and what stray bytes come between, across a sequence of
// open, read, write and close; every result is checked against what the
// library promises, and a good read against the reply to its own request.
#include "protocol/record.h"
#include "api/message.h"
#include "serial/received.h"
#include "api/uartmem.h"
#include "ports/comm/comm.h"
#include "serial/uart.h"
#include "unit/fake_comm.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Standard output goes to a memory file; each check reads what was printed
// since the last one.
int captureFd = -1;
off_t consumed = 0;
// Where the bytes of the open connection begin among those written.
std::size_t connectionStart = 0;
// Whether the target counts this connection's records as the library sends
// them: not when a record torn on the last one could not be completed as it
// was closed, which leaves the target's count off (then which request a
// reply answers says nothing).
bool targetInFrame = true;

std::string Printed()
{
    std::fflush(stdout);
    const off_t end = lseek(captureFd, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(end - consumed), '\0');
    if (pread(captureFd, text.data(), text.size(), consumed) < 0)
        std::abort();
    consumed = end;
    if (text != GetLastMessage()) {
        std::fprintf(stderr, "invariant broken: the last message is the line printed\n");
        std::abort();
    }
    return text;
}

void Require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool IsOpenLine(const std::string &s)
{
    return s.rfind("Open ", 0) == 0 && s.find(" Err: ") != std::string::npos && s.back() == '\n' &&
           s.find('\n') == s.size() - 1;
}

std::uint32_t Le32(const fake::Bytes &b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Scripted ReadFile calls stand for the target: nothing of the line's is due.
void ScriptReads(FuzzedDataProvider &in)
{
    fake::State &s = fake::state();
    s.reads.clear();
    s.replies.clear();
    s.arrive.clear();
    for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) {
        fake::Step step;
        step.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 16));
        step.ok = in.ConsumeIntegralInRange(0, 7) != 0;
        s.reads.push_back(step);
    }
}

void ScriptWrites(FuzzedDataProvider &in)
{
    fake::State &s = fake::state();
    s.writes.clear();
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        fake::Step step;
        step.accept = in.ConsumeIntegralInRange<DWORD>(0, 14);
        step.ok = in.ConsumeIntegralInRange(0, 7) != 0;
        s.writes.push_back(step);
    }
}

// What the reads of one call delivered, in order (the fake keeps no copy).
fake::Bytes Delivered(const std::deque<fake::Step> &before, const std::deque<fake::Step> &after)
{
    fake::Bytes all, left;
    for (const fake::Step &s : before)
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    for (const fake::Step &s : after)
        left.insert(left.end(), s.bytes.begin(), s.bytes.end());
    all.resize(all.size() - left.size());
    return all;
}

void Open(FuzzedDataProvider &in)
{
    fake::State &s = fake::state();
    s.openResult = in.ConsumeBool() ? fake::PORT : INVALID_HANDLE_VALUE;
    s.openError = in.ConsumeIntegral<DWORD>();
    s.getStateOk = in.ConsumeBool();
    s.setStateOk = in.ConsumeBool();
    s.setTimeoutsOk = in.ConsumeIntegralInRange(0, 7) != 0;
    static const std::string names[] = {"COM3", "", std::string(255, 'n'), std::string(256, 'n')};
    const int pick = in.ConsumeIntegralInRange(0, 4);
    const char *name = pick == 4 ? nullptr : names[pick].c_str();
    void *reserved = reinterpret_cast<void *>(in.ConsumeIntegral<std::uintptr_t>());
    const std::int32_t rc = OpenConnection(reserved, name);
    const std::string out = Printed();
    Require(rc == 0 || rc == -1, "open gives 0 or -1");
    Require(rc == 0 ? out.empty() : IsOpenLine(out), "open prints one line on failure only");
    Require(rc != 0 || (UartIsOpen() && CommHandle() == fake::PORT), "an open port is held");
    if (rc == 0) {
        connectionStart = s.written.size();
        targetInFrame = s.request.empty();
    }
}

fake::Bytes Le(std::initializer_list<std::uint32_t> words)
{
    fake::Bytes b;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return b;
}

// Stray bytes are all this value, which no address read here holds: a
// reply forged whole from stray bytes could not be told from a real one,
// since records carry no check, and the real one, come later, would then
// answer the next read.
constexpr std::uint8_t STRAY_BYTE = 0xEE;

std::uint32_t AddressWithoutStrayBytes(std::uint32_t address)
{
    for (int i = 0; i < 32; i += 8)
        if (((address >> i) & 0xFF) == STRAY_BYTE)
            address ^= 1u << i;
    return address;
}

// The target's answer to the next whole read request, for a read of address:
// on time, late (but within the reply bound and the quiet guard after it),
// never, for another address, short, or doubled; and stray bytes at any time.
void ScriptLine(FuzzedDataProvider &in, std::uint32_t address)
{
    fake::State &s = fake::state();
    s.reads.clear();
    for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
        fake::Bytes stray(in.ConsumeIntegralInRange<std::size_t>(1, 16), STRAY_BYTE);
        s.arrive.push_back({s.now + in.ConsumeIntegralInRange<ULONGLONG>(0, 3000), stray});
    }
    const std::uint32_t data = in.ConsumeIntegral<std::uint32_t>();
    const fake::Bytes right = Le({0, address, data});
    const ULONGLONG onTime = in.ConsumeIntegralInRange<ULONGLONG>(0, 900);
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        s.replies.push_back({onTime, right});
        break;
    case 1:
        s.replies.push_back({in.ConsumeIntegralInRange<ULONGLONG>(1000, 1240), right});
        break;
    case 2:
        s.replies.push_back({100000000, {}});
        break; // never
    case 3:
        s.replies.push_back({onTime, Le({0, ~address, data})});
        break;
    case 4:
        s.replies.push_back({onTime, fake::Bytes(right.begin(), right.end() - 1)});
        break;
    default: {
        fake::Bytes both = Le({0, ~address, ~data});
        both.insert(both.end(), right.begin(), right.end());
        s.replies.push_back({onTime, both});
    }
    }
}

void Read(FuzzedDataProvider &in)
{
    const bool onTheLine = in.ConsumeBool();
    const std::uint32_t address = AddressWithoutStrayBytes(in.ConsumeIntegral<std::uint32_t>());
    if (onTheLine)
        ScriptLine(in, address);
    else
        ScriptReads(in);
    ScriptWrites(in);
    const bool null = in.ConsumeIntegralInRange(0, 15) == 0;
    fake::State &s = fake::state();
    const auto script = s.reads;
    const std::size_t wroteBefore = s.written.size();
    const std::size_t readFromBefore = s.readFrom.size(), readBytesBefore = s.readBytes.size();
    std::uint32_t value = 0xDEADBEEF;
    const std::int32_t rc = ReadMemory(address, null ? nullptr : &value);
    const std::string out = Printed();
    Require(rc == 0 || rc == -1, "read gives 0 or -1");
    const std::int32_t result = GetLastResult(nullptr);
    Require((rc == 0) == (result == UARTMEM_OK), "a read's result is OK when it gives 0");
    Require(!null || result == UARTMEM_BAD_ARGUMENT, "a read into NULL is a bad argument");
    if (rc == -1) {
        Require(value == 0xDEADBEEF, "a failed read leaves the word alone");
        Require(out == "Uart Write Err\n" || out == "Uart Read Err\n" || out == "Memory Miss\n",
                "a failed read prints one of its lines");
        return;
    }
    Require(out.empty(), "a good read prints nothing");
    Require(s.written.size() - wroteBefore >= 12, "a read sends its record");
    Require(Le32(s.written, s.written.size() - 12) == UARTMEM_CMD_READ &&
                Le32(s.written, s.written.size() - 8) == address,
            "the last record sent is the read's request");
    if (!onTheLine) {
        const fake::Bytes reply = Delivered(script, s.reads);
        // A read takes whatever has come: the reply first (past whole
        // replies for other addresses, on the first read after an open),
        // then what came after it, which the next call discards.
        std::size_t at = 0;
        while (at + 12 <= reply.size() && Le32(reply, at + 4) != address)
            at += 12;
        Require(at + 12 <= reply.size(), "a good read took its reply's 12 bytes");
        Require(Le32(reply, at + 8) == value, "the word is the reply's");
        return;
    }
    // Whose bytes the read took: never another request's reply. Stray bytes
    // among them can't be told from a reply's (a short reply and a stray
    // byte after it, say), so only a read that took none must have taken
    // its own reply whole. The first read after an open passes over whole
    // replies for other addresses (a host before it left them queued): its
    // reply is the first record taken for its own address.
    const std::vector<int> from(s.readFrom.begin() + static_cast<std::ptrdiff_t>(readFromBefore),
                                s.readFrom.end());
    const fake::Bytes taken(s.readBytes.begin() + static_cast<std::ptrdiff_t>(readBytesBefore),
                            s.readBytes.end());
    std::size_t at = 0;
    while (at + 12 <= taken.size() && Le32(taken, at + 4) != address)
        at += 12;
    Require(at + 12 <= from.size() && at + 12 <= taken.size(),
            "a good read took its reply's 12 bytes");
    bool stray = false;
    for (std::size_t i = at; i < at + 12; ++i) {
        Require(from[i] == s.readRequests - 1 || from[i] == fake::STRAY,
                "a good read never takes another request's reply");
        stray |= from[i] == fake::STRAY;
    }
    const fake::Bytes took(taken.begin() + static_cast<std::ptrdiff_t>(at),
                           taken.begin() + static_cast<std::ptrdiff_t>(at + 12));
    Require(stray || took == Le({0, address, value}), "the word is its own reply's");
}

void Write(FuzzedDataProvider &in)
{
    ScriptReads(in);
    ScriptWrites(in);
    const std::uint32_t address = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t value = in.ConsumeIntegral<std::uint32_t>();
    fake::State &s = fake::state();
    const std::size_t wroteBefore = s.written.size();
    const std::size_t readsBefore = s.readCounts.size();
    const std::int32_t rc = WriteMemory(address, value);
    const std::string out = Printed();
    Require(rc == 0 || rc == -1, "write gives 0 or -1");
    Require(rc == 0 ? out.empty() : out == "Uart Write Err\n", "write's line on failure only");
    Require(s.readCounts.size() == readsBefore, "a write reads nothing");
    const std::size_t sent = s.written.size() - wroteBefore;
    if (rc == 0) {
        Require(sent >= 12 && sent < 24, "a write sends its record, after the rest of a torn one");
        Require(Le32(s.written, s.written.size() - 12) == UARTMEM_CMD_WRITE &&
                    Le32(s.written, s.written.size() - 8) == address &&
                    Le32(s.written, s.written.size() - 4) == value,
                "a write sends its record whole");
    }
}

// Records carry no delimiter: the target counts 12 bytes a record, so every
// whole 12 bytes sent must be one record, however the writes were torn. (A
// record the port still could not take as it was closed is the one thing
// that can leave a target's count off; a new connection starts afresh.)
void RequireFraming()
{
    const fake::Bytes &w = fake::state().written;
    for (std::size_t at = connectionStart; at + 12 <= w.size(); at += 12)
        Require(Le32(w, at) == UARTMEM_CMD_READ || Le32(w, at) == UARTMEM_CMD_WRITE,
                "the target's framing never slips");
}

// Whether count words from address run past 0xFFFFFFFF.
bool RunsPast(std::uint32_t address, std::int32_t count)
{
    return count > 0 && address + 4ull * static_cast<std::uint64_t>(count - 1) > 0xFFFFFFFFull;
}

// Whether the 12 bytes taken from `at` on were stray or the reply to a
// request of this call for `own` (while the target counts in step); and
// whether any was stray.
bool FromOwnRequest(const std::vector<int> &from, std::size_t at, int requestsBefore,
                    std::uint32_t own, bool &stray)
{
    const fake::State &s = fake::state();
    bool own12 = true;
    stray = false;
    for (std::size_t k = at; k < at + 12; ++k) {
        stray |= from[k] == fake::STRAY;
        own12 &= from[k] == fake::STRAY || !targetInFrame ||
                 (from[k] >= requestsBefore && s.requestAddress[from[k]] == own);
    }
    return own12;
}

// Whether any of the 12 bytes taken from `at` on (those that were) was stray.
bool StrayAmong(const std::vector<int> &from, std::size_t at)
{
    for (std::size_t k = at; k < at + 12 && k < from.size(); ++k)
        if (from[k] == fake::STRAY)
            return true;
    return false;
}

// A block read on the line, or a list read (the address's lowest bit set)
// of words out of order and apart: each word answered as ScriptLine answers
// one.
void ReadBlock(FuzzedDataProvider &in)
{
    const std::int32_t count = in.ConsumeIntegralInRange(-1, 8);
    const std::int32_t window = in.ConsumeIntegralInRange(0, 9);
    const std::uint32_t raw = in.ConsumeIntegral<std::uint32_t>();
    const bool list = (raw & 1u) != 0;
    const std::uint32_t address = AddressWithoutStrayBytes(raw & ~3u);
    std::uint32_t at[8]; // the words asked for
    for (std::uint32_t i = 0; i < 8; ++i)
        at[i] = list ? AddressWithoutStrayBytes(address + 0x1004u * (7 - i)) : address + 4u * i;
    fake::State &s = fake::state();
    s.reads.clear();
    for (std::int32_t i = 0; i < count; ++i)
        ScriptLine(in, AddressWithoutStrayBytes(at[i]));
    ScriptWrites(in);
    std::uint32_t values[8];
    for (std::uint32_t &v : values)
        v = 0xDEADBEEF;
    const std::size_t readFromBefore = s.readFrom.size(), readBytesBefore = s.readBytes.size();
    const int requestsBefore = s.readRequests;
    const std::int32_t rc = list ? ReadMemoryList(at, values, count, window)
                                 : ReadMemoryBlock(address, values, count, window);
    const std::string out = Printed();
    const std::int32_t result = GetLastResult(nullptr);
    const bool bad = count < 0 || window < 1 || (!list && RunsPast(address, count));
    if (bad) {
        Require(rc == -1 && out == "Uart Read Err\n" && s.readFrom.size() == readFromBefore,
                "a bad block read fails before anything is sent");
        Require(result == UARTMEM_BAD_ARGUMENT, "a bad block read's result says so");
        return;
    }
    Require(rc >= 0 && rc <= count, "a block read gives the words read");
    Require((rc == count) == (result == UARTMEM_OK), "a block read's result is OK when whole");
    Require(rc == count
                ? out.empty()
                : out == "Uart Write Err\n" || out == "Uart Read Err\n" || out == "Memory Miss\n",
            "a block read prints one line on failure only");
    for (std::int32_t i = rc; i < 8; ++i)
        Require(values[i] == 0xDEADBEEF, "words past the count are left alone");
    // Each word stored came from the reply to a request of this call for
    // its own address, whole, unless stray bytes were among those taken.
    const std::vector<int> from(s.readFrom.begin() + static_cast<std::ptrdiff_t>(readFromBefore),
                                s.readFrom.end());
    // The first read after an open passes over whole replies for other
    // addresses (a host before it left them queued): the words start at the
    // first record taken for the first word's address.
    const fake::Bytes taken(s.readBytes.begin() + static_cast<std::ptrdiff_t>(readBytesBefore),
                            s.readBytes.end());
    std::size_t skip = 0;
    while (rc > 0 && skip + 12 <= taken.size() && Le32(taken, skip + 4) != at[0])
        skip += 12;
    Require(from.size() >= skip + 12 * static_cast<std::size_t>(rc), "each word took 12 bytes");
    for (std::int32_t i = 0; i < rc; ++i) {
        const std::uint32_t own = at[i];
        const std::size_t from12 = skip + 12 * static_cast<std::size_t>(i);
        bool stray = false;
        // A stray byte among the next word's 12 can undo a byte this word's
        // reply lost (its own address in place, as 0x18181818's is however
        // it slips): the line is then a clean one with other words in it,
        // which the wire has no check to tell apart, so this word is not
        // checked either.
        const bool strayNext = StrayAmong(from, from12 + 12);
        Require(FromOwnRequest(from, from12, requestsBefore, own, stray) || strayNext,
                "a word in a block comes from its own request's reply");
        const auto took =
            s.readBytes.begin() + static_cast<std::ptrdiff_t>(readBytesBefore + from12);
        Require(stray || strayNext || fake::Bytes(took, took + 12) == Le({0, own, values[i]}),
                "a word in a block is its own reply's");
    }
}

void WriteBlock(FuzzedDataProvider &in)
{
    ScriptReads(in);
    ScriptWrites(in);
    const std::int32_t count = in.ConsumeIntegralInRange(-1, 100);
    const std::uint32_t address = in.ConsumeIntegral<std::uint32_t>();
    std::uint32_t values[100];
    for (std::uint32_t &v : values)
        v = in.ConsumeIntegral<std::uint32_t>();
    fake::State &s = fake::state();
    const std::size_t wroteBefore = s.written.size();
    const std::int32_t rc = WriteMemoryBlock(address, values, count);
    const std::string out = Printed();
    const bool bad = count < 0 || RunsPast(address, count);
    if (bad) {
        Require(rc == -1 && out == "Uart Write Err\n" && s.written.size() == wroteBefore,
                "a bad block write fails before anything is sent");
        return;
    }
    Require(rc >= 0 && rc <= count, "a block write gives the records handed over");
    Require(rc == count ? out.empty() : out == "Uart Write Err\n",
            "a block write prints its line on failure only");
}

// A loading write on the line: each group's read-back answered as
// ScriptLine answers one read.
void WriteBlockReadBack(FuzzedDataProvider &in)
{
    const std::int32_t count = in.ConsumeIntegralInRange(-1, 200);
    const std::int32_t window = in.ConsumeIntegralInRange(0, 5);
    const std::uint32_t address =
        AddressWithoutStrayBytes(in.ConsumeIntegral<std::uint32_t>() & ~3u);
    const std::int32_t groups = count <= 0 ? 0 : (count + 63) / 64;
    const auto lastOf = [&](std::int32_t g) {
        return address + 4u * static_cast<std::uint32_t>(std::min(64 * g + 63, count - 1));
    };
    fake::State &s = fake::state();
    s.reads.clear();
    for (std::int32_t g = 0; g < groups; ++g)
        ScriptLine(in, AddressWithoutStrayBytes(lastOf(g)));
    ScriptWrites(in);
    std::uint32_t values[200], backs[4];
    for (std::uint32_t &v : values)
        v = in.ConsumeIntegral<std::uint32_t>();
    for (std::uint32_t &b : backs)
        b = 0xDEADBEEF;
    const std::size_t wroteBefore = s.written.size(), readFromBefore = s.readFrom.size();
    const int requestsBefore = s.readRequests;
    const std::int32_t rc = WriteMemoryBlockReadBack(address, values, count, backs, window);
    const std::string out = Printed();
    const bool bad = count < 0 || window < 1 || RunsPast(address, count);
    if (bad) {
        Require(rc == -1 && out == "Uart Write Err\n" && s.written.size() == wroteBefore,
                "a bad loading write fails before anything is sent");
        return;
    }
    Require(rc == count || (rc >= 0 && rc % 64 == 0 && rc < count),
            "a loading write gives the words of whole groups read back");
    Require(rc == count
                ? out.empty()
                : out == "Uart Write Err\n" || out == "Uart Read Err\n" || out == "Memory Miss\n",
            "a loading write prints one line on failure only");
    const std::int32_t stored = rc == count ? groups : rc / 64;
    for (std::int32_t g = stored; g < 4; ++g)
        Require(backs[g] == 0xDEADBEEF, "read-backs past the count are left alone");
    const std::vector<int> from(s.readFrom.begin() + static_cast<std::ptrdiff_t>(readFromBefore),
                                s.readFrom.end());
    for (std::int32_t g = 0; g < stored; ++g) {
        bool stray = false;
        Require(FromOwnRequest(from, 12 * static_cast<std::size_t>(g), requestsBefore, lastOf(g),
                               stray),
                "a read-back comes from its own group's request");
    }
}

void Close(FuzzedDataProvider &in)
{
    fake::State &s = fake::state();
    s.closeResult = in.ConsumeBool() ? 1 : 0;
    const bool wasOpen = UartIsOpen();
    const std::int32_t rc = CloseConnection();
    Require(Printed().empty(), "close prints nothing");
    Require(wasOpen ? rc == s.closeResult : rc == 0, "close gives the close's result, or 0");
    Require(!UartIsOpen() && !PortOpenFailed(), "after close there is no port");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    captureFd = memfd_create("stdout", 0);
    dup2(captureFd, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fake::reset();
    UartReset();
    // Half the inputs, by their length (so that the corpus keeps its
    // meaning), read as on Windows: a read waits for its whole count.
    CommSetReadsWhatHasCome(size % 2 == 0);
    connectionStart = 0;
    targetInFrame = true;
    ClearMessage();
    Printed();
    FuzzedDataProvider in(data, size);
    for (int ops = 0; ops < 32 && in.remaining_bytes() > 0; ++ops) {
        switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0:
            Open(in);
            break;
        case 1:
            Read(in);
            break;
        case 2:
            Write(in);
            break;
        case 3:
            ReadBlock(in);
            break;
        case 4:
            WriteBlock(in);
            break;
        case 5:
            WriteBlockReadBack(in);
            break;
        default:
            Close(in);
            break;
        }
        for (DWORD n : fake::state().readCounts)
            Require(n <= RECEIVED_ROOM, "no read asks past the room for what has come");
        for (DWORD n : fake::state().writeCounts)
            Require(n <= 65 * 12, "no write sends past a group and its read-back");
        RequireFraming();
    }
    return 0;
}
