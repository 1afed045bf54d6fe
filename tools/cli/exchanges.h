// The tool's exchanges through the library, each saying on stderr what
// failed, at which address.
#ifndef UARTMEM_CLI_EXCHANGES_H
#define UARTMEM_CLI_EXCHANGES_H

#include "commands.h"

#include <cstdint>

// The connection for one command; closed however the command ends.
class Connection {
public:
    explicit Connection(const Session &s);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    bool Open() const { return open_; }

private:
    bool open_;
};

// Words a second the line carries: 12 bytes of 10 bits each way a word, and
// one read at a time waits for each reply before the next request.
double WriteRate(const Session &s);
double ReadRate(const Session &s);

// "uartmem: WHAT at ADDRESS failed" on stderr, after the library's own
// line; the first time the target gave no reply, a hint of why follows.
void Failed(const char *what, std::uint32_t address);

// Whether the word at address reads back as written; says so when not.
bool SameAsWritten(std::uint32_t address, std::uint32_t back, std::uint32_t written);

bool Read(std::uint32_t address, std::uint32_t &value);
bool Write(std::uint32_t address, std::uint32_t value);
// Up to n words from address into values, with the session's window: the
// count read, all n unless one failed (which is then named).
std::uint32_t ReadBlock(const Session &s, std::uint32_t address, std::uint32_t *values,
                        std::uint32_t n);
// The words at addresses[0..n) into values, with the session's window: the
// count read, all n unless one failed (which is then named).
std::uint32_t ReadList(const Session &s, const std::uint32_t *addresses, std::uint32_t *values,
                       std::uint32_t n);
bool WriteBlock(std::uint32_t address, const std::uint32_t *values, std::uint32_t n);

#endif
