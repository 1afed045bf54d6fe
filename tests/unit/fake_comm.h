// A scripted stand-in for the Windows communications calls, linked in place
// of the POSIX layer so unit tests can count calls and inject failures.
//
// Reads come two ways. Scripted steps (`reads`) each answer one ReadFile
// call, for tests about the calls themselves. Without steps, the fake is a
// line with a clock: bytes arrive at set times (`arrive`) or in answer to a
// read request that was written (`replies`), wait in the input queue
// (`inbox`) until read or purged, and a call that finds too few waits until
// they come or its time-out passes, as a Windows port does.
#ifndef UARTMEM_TESTS_FAKE_COMM_H
#define UARTMEM_TESTS_FAKE_COMM_H

#include "ports/posix/wincomm.h"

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
// `accept` bytes. ok = false fails the call with `error`. The call takes
// `ms` on the clock, or its whole time-out when it moves nothing.
struct Step {
    Bytes bytes;
    DWORD accept = MAXDWORD;
    bool ok = true;
    DWORD error = 31;
    ULONGLONG ms = 0;
};

// Bytes that reach the input queue at a time on the clock. `from` tells
// whose they are: the index of the read request they answer, or STRAY.
// `errors`: the line errors (CE_*) the driver saw as they came.
constexpr int STRAY = -1;
struct Arrival {
    ULONGLONG at;
    Bytes bytes;
    int from = STRAY;
    DWORD errors = 0;
    std::vector<int> owners = {}; // whose each byte is, when not all from's
};

// What the target sends once a read request has been written: `bytes`,
// `afterMs` later, with the line errors (CE_*) the driver sees as they come.
struct Reply {
    ULONGLONG afterMs;
    Bytes bytes;
    DWORD errors = 0;
};

// An adapter between the line and the host (packetBytes > 0): what the
// target sends reaches the input queue in packets of packetBytes, each once
// full or latencyMs after its first byte came, as a USB serial adapter hands
// its bytes on.
struct Adapter {
    std::size_t packetBytes = 0;
    ULONGLONG latencyMs = 0;
};

struct Open {
    std::string path;
    DWORD access, shareMode, creation, flags;
    void *security;
    HANDLE templateFile;
};

// Where the clock starts.
constexpr ULONGLONG START_MS = 1000000;

struct State {
    // Script
    HANDLE openResult = PORT; // what CreateFileA gives
    DWORD openError = 2;      // GetLastError after a failed open
    DCB device{};             // what GetCommState reports
    bool getStateOk = true;
    bool setStateOk = true;
    bool setTimeoutsOk = true;
    BOOL closeResult = 1;
    std::deque<Step> reads;  // empty: the line below serves reads
    std::deque<Step> writes; // empty: every byte accepted
    std::deque<Arrival> arrive;
    std::deque<Reply> replies;
    ULONGLONG replyGapMs = 0; // a reply comes this long after the one before at least
    Adapter adapter;

    // The line
    ULONGLONG now = START_MS;
    Bytes inbox;
    std::vector<int> inboxFrom; // whose each byte in the inbox is
    DWORD lineErrors = 0;       // seen since the last ClearCommError, which reports them
    Bytes request;              // a record being written, until it is whole
    int readRequests = 0;       // whole read requests written so far
    ULONGLONG lastReplyAt = 0;  // when the target's last answer is due
    std::vector<std::uint32_t> requestAddress; // each one's address
    Bytes packet;                              // the adapter's packet being filled
    std::vector<int> packetFrom;               // whose each of its bytes is
    DWORD packetErrors = 0;
    ULONGLONG packetDue = 0; // when it goes on unfilled

    // Record
    std::vector<std::string> calls; // names, in order
    std::vector<Open> opens;
    std::vector<DWORD> setupSizes; // in, out
    std::optional<DCB> applied;    // what SetCommState was given
    std::optional<COMMTIMEOUTS> timeouts;
    std::vector<DWORD> purgeFlags;
    std::vector<bool> queueAsked; // whether each ClearCommError asked for the queue
    std::vector<HANDLE> closed;
    std::vector<DWORD> readCounts;   // count asked by each ReadFile
    std::vector<DWORD> readMoved;    // and what each gave
    std::vector<DWORD> writeCounts;  // count asked by each WriteFile
    std::vector<ULONGLONG> readEnds; // the clock as each ReadFile returned
    Bytes written;
    Bytes discarded;           // bytes a purge dropped from the input queue
    Bytes readBytes;           // what the line's reads delivered
    std::vector<int> readFrom; // and whose each byte was
    HANDLE open = NULL;        // the handle held open, if any
    DWORD lastError = 0;
};

State &state();
void reset();

// A DCB whose every field differs from what the library sets.
DCB Unusual();

} // namespace fake

#endif
