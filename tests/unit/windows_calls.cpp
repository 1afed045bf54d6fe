// uartmem-windows-calls: the Windows calls a word of a window-8 block read,
// with the library's read path as on Windows (a read waits for its whole
// count), on the unit tests' scripted fake of those calls: a line that
// brings a reply a millisecond (about 115200 baud), direct or behind an
// adapter that hands bytes on in 62-byte packets or at its 16 ms timer.
// Beside it, on the same fake line, two bare pipelined loops: one that
// looks at the queue and reads what is there or what the reply lacks,
// whichever is more, and one that reads a reply a read (as the library did
// before it looked). Counts, not times: the fake's clock moves only as the
// line does, so each figure is exact and the same every run. A test
// program, for the fake; uartmem-bench --line runs it.
#include "api/uartmem.h"
#include "ports/comm/comm.h"
#include "protocol/record.h"
#include "serial/uart.h"
#include "unit/fake_comm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t WORDS = 4096;
constexpr std::int32_t WINDOW = 8;
constexpr std::uint32_t BASE = 0x20000000;

std::uint32_t WordAt(std::int32_t i)
{
    return 0x5EED0000u ^ static_cast<std::uint32_t>(i * 2654435761u);
}

fake::Bytes Record(std::uint32_t code, std::uint32_t address, std::uint32_t data)
{
    const MemoryCommand r = {code, address, data};
    const auto *p = reinterpret_cast<const std::uint8_t *>(&r);
    return fake::Bytes(p, p + sizeof r);
}

// A fresh fake line that answers WORDS reads from BASE, one a millisecond.
void Line(const fake::Adapter &adapter)
{
    fake::reset();
    fake::State &s = fake::state();
    s.adapter = adapter;
    s.replyGapMs = 1;
    for (std::int32_t i = 0; i < WORDS; ++i)
        s.replies.push_back({2, Record(0, BASE + 4u * static_cast<std::uint32_t>(i), WordAt(i))});
}

struct Calls {
    long read = 0, write = 0, look = 0;
    bool ok = false;
};

Calls Counted(bool ok)
{
    Calls c;
    for (const std::string &name : fake::state().calls) {
        c.read += name == "ReadFile";
        c.write += name == "WriteFile";
        c.look += name == "ClearCommError";
    }
    c.ok = ok;
    return c;
}

// The library, opened as long before as its first record waits, so that
// only the block read's own calls count.
Calls Library(const fake::Adapter &adapter)
{
    Line(adapter);
    UartReset();
    CommSetReadsWhatHasCome(false);
    fake::State &s = fake::state();
    const ULONGLONG start = s.now;
    s.now -= UARTMEM_GAP_MS(115200) + UART_GAP_MARGIN_MS;
    if (OpenConnection(nullptr, "COM3") != 0)
        return Calls{};
    s.now = start;
    UartForgetOpen();
    s.calls.clear();
    std::vector<std::uint32_t> values(WORDS);
    bool ok = ReadMemoryBlock(BASE, values.data(), WORDS, WINDOW) == WORDS;
    for (std::int32_t i = 0; ok && i < WORDS; ++i)
        ok = values[static_cast<std::size_t>(i)] == WordAt(i);
    const Calls c = Counted(ok);
    CloseConnection();
    return c;
}

// Sends n read requests from word `from` in one write.
bool Request(HANDLE h, std::int32_t from, std::int32_t n)
{
    std::vector<std::uint8_t> out;
    for (std::int32_t i = from; i < from + n; ++i) {
        const fake::Bytes r =
            Record(UARTMEM_CMD_READ, BASE + 4u * static_cast<std::uint32_t>(i), 0);
        out.insert(out.end(), r.begin(), r.end());
    }
    DWORD moved = 0;
    return WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &moved, nullptr) &&
           moved == out.size();
}

// A bare loop: the window's requests, then for each read what the reply
// lacks (or, looking first, what the queue holds when that is more), the
// whole replies checked and their requests' successors sent in one write.
Calls Bare(const fake::Adapter &adapter, bool look)
{
    Line(adapter);
    HANDLE h = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    COMMTIMEOUTS t = {};
    t.ReadTotalTimeoutConstant = 1000;
    t.WriteTotalTimeoutConstant = 1000;
    SetCommTimeouts(h, &t);
    fake::state().calls.clear();
    std::uint8_t held[512];
    std::int32_t have = 0, sent = WINDOW, got = 0;
    bool ok = Request(h, 0, WINDOW);
    while (ok && got < WORDS) {
        DWORD count = static_cast<DWORD>(12 - have % 12);
        if (look) {
            DWORD errors = 0;
            COMSTAT status = {};
            ClearCommError(h, &errors, &status);
            const DWORD room = static_cast<DWORD>(sizeof held) - static_cast<DWORD>(have);
            count = std::max(count, std::min(status.cbInQue, room));
        }
        DWORD moved = 0;
        ok = ReadFile(h, held + have, count, &moved, nullptr) && moved > 0;
        have += static_cast<std::int32_t>(moved);
        const std::int32_t whole = have / 12;
        for (std::int32_t k = 0; ok && k < whole; ++k) {
            MemoryCommand r;
            std::memcpy(&r, held + 12 * k, sizeof r);
            ok = r.address == BASE + 4u * static_cast<std::uint32_t>(got) && r.data == WordAt(got);
            ++got;
        }
        std::memmove(held, held + 12 * whole, static_cast<std::size_t>(have - 12 * whole));
        have -= 12 * whole;
        const std::int32_t more = std::min(whole, WORDS - sent);
        if (ok && more > 0)
            ok = Request(h, sent, more);
        sent += more;
    }
    const Calls c = Counted(ok);
    CloseHandle(h);
    return c;
}

void Print(const Calls &c)
{
    if (!c.ok) {
        std::printf(" %18s", "failed");
        return;
    }
    const double n = WORDS;
    std::printf(" %5.2f (%.2f+%.2f+%.2f)", static_cast<double>(c.read + c.write + c.look) / n,
                static_cast<double>(c.read) / n, static_cast<double>(c.write) / n,
                static_cast<double>(c.look) / n);
}

} // namespace

int main()
{
    SetMessagesPrinted(0);
    std::printf("\nWindows calls a word, window-8 block read, on the fake's scripted line "
                "(a reply a millisecond; ReadFile+WriteFile+ClearCommError)\n");
    std::printf("%-30s %18s %18s %18s\n", "", "library", "bare, looking", "bare, a reply a read");
    struct Row {
        const char *name;
        fake::Adapter adapter;
    };
    bool ok = true;
    for (const Row &row : {Row{"direct", {}}, Row{"62-byte packets, 16 ms timer", {62, 16}}}) {
        const Calls lib = Library(row.adapter), looking = Bare(row.adapter, true),
                    plain = Bare(row.adapter, false);
        std::printf("%-30s", row.name);
        Print(lib);
        Print(looking);
        Print(plain);
        std::printf("\n");
        ok = ok && lib.ok && looking.ok && plain.ok;
    }
    return ok ? 0 : 1;
}
