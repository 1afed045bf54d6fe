#include "exchanges.h"

#include "open_error.h"
#include "uartmem.h"

#include <cstdio>

Connection::Connection(const Session &s)
    : open_(OpenConnectionEx(nullptr, s.port.c_str(), s.baud) == 0)
{
    if (!open_)
        std::fprintf(stderr, "uartmem: cannot open %s: %s\n", s.port.c_str(),
                     WhyNotOpen(s.port, s.baud).c_str());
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

void Failed(const char *what, std::uint32_t address)
{
    std::fprintf(stderr, "uartmem: %s at 0x%08x failed\n", what, static_cast<unsigned>(address));
    // Silence is most often the wiring, the rate or a target not running
    // the agent: said once, however many exchanges fail after.
    static bool hinted = false;
    if (hinted || GetLastResult(nullptr) != UARTMEM_NO_REPLY)
        return;
    hinted = true;
    std::fputs("uartmem: no reply within 1 s: check the wiring, the rate (--baud) and that the "
               "target runs the agent\n",
               stderr);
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
    if (ReadMemory(address, &value) == 0)
        return true;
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
    const std::int32_t got = ReadMemoryBlock(address, values, static_cast<std::int32_t>(n),
                                             s.window);
    const std::uint32_t read = got < 0 ? 0 : static_cast<std::uint32_t>(got);
    if (read < n)
        Failed("read", address + 4u * read);
    return read;
}

std::uint32_t ReadList(const Session &s, const std::uint32_t *addresses, std::uint32_t *values,
                       std::uint32_t n)
{
    const std::int32_t got = ReadMemoryList(addresses, values, static_cast<std::int32_t>(n),
                                            s.window);
    const std::uint32_t read = got < 0 ? 0 : static_cast<std::uint32_t>(got);
    if (read < n)
        Failed("read", addresses[read]);
    return read;
}

bool WriteBlock(std::uint32_t address, const std::uint32_t *values, std::uint32_t n)
{
    const std::int32_t sent = WriteMemoryBlock(address, values, static_cast<std::int32_t>(n));
    if (sent == static_cast<std::int32_t>(n))
        return true;
    Failed("write", address + 4u * static_cast<std::uint32_t>(sent < 0 ? 0 : sent));
    return false;
}

