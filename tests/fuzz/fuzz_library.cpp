// Fuzzes the library's four functions against the scripted fake of the
// Windows calls: the input decides what each call of the fake delivers (chunk
// sizes, bytes, failures, time-outs) across a sequence of open, read, write
// and close, and every result is checked against what the library promises.
#include "api/uartmem.h"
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

std::string Printed()
{
    std::fflush(stdout);
    const off_t end = lseek(captureFd, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(end - consumed), '\0');
    if (pread(captureFd, text.data(), text.size(), consumed) < 0)
        std::abort();
    consumed = end;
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
    return s.rfind("Open ", 0) == 0 && s.find(" Err: ") != std::string::npos &&
           s.back() == '\n' && s.find('\n') == s.size() - 1;
}

std::uint32_t Le32(const fake::Bytes &b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void ScriptTransfers(FuzzedDataProvider &in)
{
    fake::State &s = fake::state();
    s.reads.clear();
    s.writes.clear();
    for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) {
        fake::Step step;
        step.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 16));
        step.ok = in.ConsumeIntegralInRange(0, 7) != 0;
        s.reads.push_back(step);
    }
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
    static const std::string names[] = {"COM3", "", std::string(255, 'n'), std::string(256, 'n')};
    const int pick = in.ConsumeIntegralInRange(0, 4);
    const char *name = pick == 4 ? nullptr : names[pick].c_str();
    void *reserved = reinterpret_cast<void *>(in.ConsumeIntegral<std::uintptr_t>());
    const std::int32_t rc = OpenConnection(reserved, name);
    const std::string out = Printed();
    Require(rc == 0 || rc == -1, "open gives 0 or -1");
    Require(rc == 0 ? out.empty() : IsOpenLine(out), "open prints one line on failure only");
    Require(rc != 0 || hUart == fake::PORT, "an open port is held");
}

void Read(FuzzedDataProvider &in)
{
    ScriptTransfers(in);
    const std::uint32_t address = in.ConsumeIntegral<std::uint32_t>();
    const bool null = in.ConsumeIntegralInRange(0, 15) == 0;
    fake::State &s = fake::state();
    const auto script = s.reads;
    const std::size_t wroteBefore = s.written.size();
    std::uint32_t value = 0xDEADBEEF;
    const std::int32_t rc = ReadMemory(address, null ? nullptr : &value);
    const std::string out = Printed();
    Require(rc == 0 || rc == -1, "read gives 0 or -1");
    if (rc == -1) {
        Require(value == 0xDEADBEEF, "a failed read leaves the word alone");
        Require(out == "Uart Write Err\n" || out == "Uart Read Err\n" || out == "Memory Miss\n",
                "a failed read prints one of its lines");
        return;
    }
    Require(out.empty(), "a good read prints nothing");
    const fake::Bytes reply = Delivered(script, s.reads);
    Require(reply.size() == 12, "a good read took exactly 12 bytes");
    Require(Le32(reply, 4) == address && Le32(reply, 8) == value, "the word is the reply's");
    Require(s.written.size() - wroteBefore == 12, "a read sends one record");
}

void Write(FuzzedDataProvider &in)
{
    ScriptTransfers(in);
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
    if (rc == 0) {
        const fake::Bytes sent(s.written.begin() + static_cast<std::ptrdiff_t>(wroteBefore),
                               s.written.end());
        Require(sent.size() == 12 && Le32(sent, 0) == 0xA5A5A5A5u && Le32(sent, 4) == address &&
                    Le32(sent, 8) == value,
                "a write sends its record whole");
    }
}

void Close(FuzzedDataProvider &in)
{
    fake::State &s = fake::state();
    s.closeResult = in.ConsumeBool() ? 1 : 0;
    const bool wasOpen = hUart != NULL && hUart != INVALID_HANDLE_VALUE;
    const std::int32_t rc = CloseConnection();
    Require(Printed().empty(), "close prints nothing");
    Require(wasOpen ? rc == s.closeResult : rc == 0, "close gives the close's result, or 0");
    Require(hUart == NULL, "after close there is no port");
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
    hUart = NULL;
    Printed();
    FuzzedDataProvider in(data, size);
    for (int ops = 0; ops < 32 && in.remaining_bytes() > 0; ++ops) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: Open(in); break;
        case 1: Read(in); break;
        case 2: Write(in); break;
        default: Close(in); break;
        }
        for (DWORD n : fake::state().readCounts)
            Require(n <= 12, "no read asks past the 12-byte record");
        for (DWORD n : fake::state().writeCounts)
            Require(n <= 12, "no write sends past the 12-byte record");
    }
    return 0;
}
