// A scripted stand-in for the Windows communications calls, linked in place
// of the POSIX layer so unit tests can count calls and inject failures.
#ifndef UARTMEM_TESTS_FAKE_COMM_H
#define UARTMEM_TESTS_FAKE_COMM_H

#include "platform/wincomm.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace fake {

using Bytes = std::vector<std::uint8_t>;

// The handle a successful open gives.
inline const HANDLE PORT = reinterpret_cast<HANDLE>(std::intptr_t{0x1234});

// One scripted ReadFile or WriteFile call. A read delivers `bytes` (at most
// what was asked; the rest stays for the next call); a write accepts up to
// `accept` bytes. ok = false fails the call with `error`.
struct Step {
    Bytes bytes;
    DWORD accept = MAXDWORD;
    bool ok = true;
    DWORD error = 31;
};

struct Open {
    std::string path;
    DWORD access, shareMode, creation, flags;
    void *security;
    HANDLE templateFile;
};

struct State {
    // Script
    HANDLE openResult = PORT; // what CreateFileA gives
    DWORD openError = 2;      // GetLastError after a failed open
    DCB device{};             // what GetCommState reports
    bool getStateOk = true;
    bool setStateOk = true;
    BOOL closeResult = 1;
    std::deque<Step> reads;  // empty: a call that times out with nothing
    std::deque<Step> writes; // empty: every byte accepted

    // Record
    std::vector<std::string> calls; // names, in order
    std::vector<Open> opens;
    std::vector<DWORD> setupSizes;   // in, out
    std::optional<DCB> applied;      // what SetCommState was given
    std::optional<COMMTIMEOUTS> timeouts;
    std::vector<DWORD> purgeFlags;
    std::vector<HANDLE> closed;
    std::vector<DWORD> readCounts;  // count asked by each ReadFile
    std::vector<DWORD> writeCounts; // count asked by each WriteFile
    Bytes written;
    HANDLE open = NULL; // the handle held open, if any
    DWORD lastError = 0;
};

State &state();
void reset();

// A DCB whose every field differs from what the library sets.
DCB Unusual();

} // namespace fake

#endif
