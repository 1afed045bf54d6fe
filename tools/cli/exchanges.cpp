#include "exchanges.h"

#include "json.h"
#include "line_advice.h"
#include "open_error.h"
#include "uartmem.h"

#include <algorithm>
#include <cstdio>

namespace {

// The library's last line, without its newline.
std::string LibraryLine()
{
    char line[300];
    GetLastMessageCopy(line, static_cast<std::int32_t>(sizeof line));
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Whether the target has answered a read in this command (the process is
// one command): after that, silence is the address, not the line.
bool answered = false;

} // namespace

void Answered(std::int32_t words)
{
    if (words > 0)
        answered = true;
}

Connection::Connection(const Session &s, bool listDocument)
{
    // The tool says everything in its own lines, which carry the library's.
    SetMessagesPrinted(0);
    open_ = OpenConnectionEx(nullptr, s.port.c_str(), s.baud) == 0;
    if (open_) {
        AdviseOnTheLine(s.port, s.baud, s.window);
        return;
    }
    const std::string why = "cannot open " + s.port + ": " + WhyNotOpen(s.port, s.baud);
    std::fprintf(stderr, "uartmem: %s\n", why.c_str());
    if (s.json)
        json::PrintFailure(listDocument, why);
}

Connection::~Connection()
{
    CloseConnection();
}

double WriteRate(const Session &s)
{
    return s.baud / 120.0;
}

double ReadRate(const Session &s)
{
    return s.window > 1 ? WriteRate(s) : WriteRate(s) / 2;
}

namespace {

// What a failure with the library's result and line means here.
std::string Describe(std::int32_t result, const std::string &line)
{
    std::string text;
    switch (result) {
    case UARTMEM_NO_REPLY:
        text = answered ? "no reply: refused by the agent or the access faulted"
                        : "no reply within 1 s";
        break;
    case UARTMEM_MISS:
        text = "the reply was for another address";
        break;
    case UARTMEM_LINE_ERROR:
        text = "the port saw a framing, parity, overrun or break error";
        break;
    case UARTMEM_READ_FAILED:
        text = "the port failed";
        break;
    case UARTMEM_WRITE_FAILED:
        text = "the request could not be sent";
        break;
    default:
        text = "failed";
    }
    return line.empty() ? text : text + " (" + line + ")";
}

void Report(const char *what, std::uint32_t address, std::int32_t result, const std::string &line)
{
    std::string text = Describe(result, line);
    // Silence from a target that never answered is most often the wiring,
    // the rate or a target not running the agent: said once a command.
    static bool hinted = false;
    if (!hinted && !answered && result == UARTMEM_NO_REPLY) {
        hinted = true;
        text += ": check the wiring, the rate (--baud) and that the target runs the agent";
    }
    std::fprintf(stderr, "uartmem: %s at 0x%08x failed: %s\n", what, static_cast<unsigned>(address),
                 text.c_str());
}

} // namespace

std::string FailureText()
{
    return Describe(GetLastResult(nullptr), "");
}

void Failed(const char *what, std::uint32_t address)
{
    Report(what, address, GetLastResult(nullptr), LibraryLine());
}

bool SameAsWritten(std::uint32_t address, std::uint32_t back, std::uint32_t written)
{
    if (back == written)
        return true;
    std::fprintf(stderr, "uartmem: 0x%08x reads back 0x%08x after a write of 0x%08x\n",
                 static_cast<unsigned>(address), static_cast<unsigned>(back),
                 static_cast<unsigned>(written));
    return false;
}

bool Read(std::uint32_t address, std::uint32_t &value)
{
    if (ReadMemory(address, &value) == 0) {
        Answered(1);
        return true;
    }
    Failed("read", address);
    return false;
}

bool Write(std::uint32_t address, std::uint32_t value)
{
    return WriteBlock(address, &value, 1);
}

std::uint32_t ReadBlock(const Session &s, std::uint32_t address, std::uint32_t *values,
                        std::uint32_t n)
{
    const std::int32_t got =
        ReadMemoryBlock(address, values, static_cast<std::int32_t>(n), s.window);
    Answered(got);
    const std::uint32_t read = got < 0 ? 0 : static_cast<std::uint32_t>(got);
    if (read < n)
        Failed("read", address + 4u * read);
    return read;
}

std::uint32_t ReadList(const Session &s, const std::uint32_t *addresses, std::uint32_t *values,
                       std::uint32_t n)
{
    const std::int32_t got =
        ReadMemoryList(addresses, values, static_cast<std::int32_t>(n), s.window);
    Answered(got);
    const std::uint32_t read = got < 0 ? 0 : static_cast<std::uint32_t>(got);
    if (read < n)
        Failed("read", addresses[read]);
    return read;
}

namespace {

// A word that failed in ReadEach, told once all have been tried: silence is
// a refused address once any word of the command has come back.
struct Unread {
    std::uint32_t index;
    std::int32_t result;
    std::string line;
};

} // namespace

std::uint32_t ReadEach(const Session &s, const std::uint32_t *addresses, std::uint32_t *values,
                       std::vector<std::string> &failures, std::uint32_t n)
{
    failures.assign(n, "");
    std::vector<Unread> unread;
    std::uint32_t at = 0;
    bool silent = false; // nothing has answered: the rest is not tried
    while (at < n && !silent) {
        const std::int32_t got = ReadMemoryList(addresses + at, values + at,
                                                static_cast<std::int32_t>(n - at), s.window);
        Answered(got);
        at += got < 0 ? 0 : static_cast<std::uint32_t>(got);
        if (at == n)
            break;
        // The list stopped at the word it failed on or at the one before,
        // which the failing reply could not vouch for: each alone says which.
        const std::uint32_t end = std::min(at + 2, n);
        for (; at < end; ++at) {
            if (ReadMemory(addresses[at], &values[at]) == 0) {
                Answered(1);
                continue;
            }
            unread.push_back({at, GetLastResult(nullptr), LibraryLine()});
            // Two words silent and nothing answered in this command: the
            // target is not there (wiring, rate), and each word more would
            // cost seconds. (One may be a refused word that comes first.)
            silent = !answered && unread.size() >= 2 && unread.back().result == UARTMEM_NO_REPLY;
            ++at;
            break;
        }
    }
    for (const Unread &u : unread) {
        failures[u.index] = Describe(u.result, "");
        Report("read", addresses[u.index], u.result, u.line);
    }
    if (silent && at < n) {
        for (std::uint32_t i = at; i < n; ++i)
            failures[i] = "not read: the target has not answered";
        std::fprintf(stderr, "uartmem: %u more words not read: the target has not answered\n",
                     static_cast<unsigned>(n - at));
    }
    return static_cast<std::uint32_t>(unread.size()) + (silent ? n - at : 0);
}

bool WriteBlock(std::uint32_t address, const std::uint32_t *values, std::uint32_t n)
{
    const std::int32_t sent = WriteMemoryBlock(address, values, static_cast<std::int32_t>(n));
    if (sent == static_cast<std::int32_t>(n))
        return true;
    Failed("write", address + 4u * static_cast<std::uint32_t>(sent < 0 ? 0 : sent));
    return false;
}
