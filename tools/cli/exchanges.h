// The tool's exchanges through the library, each saying on stderr what
// failed, at which address.
#ifndef UARTMEM_CLI_EXCHANGES_H
#define UARTMEM_CLI_EXCHANGES_H

#include "commands.h"

#include <cstdint>
#include <string>
#include <vector>

// The connection for one command; closed however the command ends. A
// failed open is one line of the tool's on stderr (the library prints
// nothing in the tool: its lines are part of the tool's own), and with
// --json a document of the command's shape (list or not) holding the error.
class Connection {
public:
    explicit Connection(const Session &s, bool listDocument = true);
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

// Why the exchange that just failed did, in words, for results (stdout,
// JSON); the stderr line adds the library's own. Silence once the target has answered in this
// command is a refused or faulting address, not the wiring.
std::string FailureText();
// Notes that words reads (or read-backs) came back in this command.
void Answered(std::int32_t words);

// "uartmem: WHAT at ADDRESS failed (LINE): WHY" on stderr, one line; the
// first time a target that has not answered in this command gave no reply,
// the line ends with a hint of why.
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
// The words at addresses[0..n) into values, with the session's window,
// going on past a word that fails: failures[i] is empty for a word read,
// else why it failed (each failed word also named on stderr). The count
// that failed.
std::uint32_t ReadEach(const Session &s, const std::uint32_t *addresses, std::uint32_t *values,
                       std::vector<std::string> &failures, std::uint32_t n);
bool WriteBlock(std::uint32_t address, const std::uint32_t *values, std::uint32_t n);

#endif
