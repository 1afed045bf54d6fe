// What the uartmem tool does, on the library's exported functions only.
// Each gives the process's exit code: 0 done, 1 failed (the reason on stderr).
#ifndef UARTMEM_CLI_COMMANDS_H
#define UARTMEM_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace svd {
struct Device;
}

// Input the tool can't act on (a name the SVD file doesn't have, a value
// that doesn't fit): one line, exit 2, nothing sent.
struct InputError {
    std::string message;
};

struct Session {
    std::string port;
    bool progress = false;      // draw a bar on stderr for long transfers
    std::int32_t window = 1;    // read requests in flight
    std::int32_t baud = 115200; // the line's rate
    const svd::Device *device = nullptr; // the register map, from svdFile
    std::string svdFile;
};

int ReadWords(const Session &s, std::uint32_t address, std::uint32_t count);
// With verify, reads each word back after writing it.
int WriteWords(const Session &s, std::uint32_t address, const std::vector<std::uint32_t> &values,
               bool verify);
int Dump(const Session &s, std::uint32_t address, std::uint32_t length, const std::string &file);
int Load(const Session &s, const std::string &file, std::uint32_t address);
int Verify(const Session &s, const std::string &file, std::uint32_t address);

#endif
