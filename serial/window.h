// The window engine: requests sent ahead of their replies, up to a window
// of them in flight, replies taken in order and handed on only once the
// line vouches for them. The library's block calls and `uartmem serve` both
// drive the line through it; like the rest of the serial layer it acts on
// the one port and keeps its state in fixed arrays, no heap.
//
// A reply is vouched for when the line shows it whole and in step: a reply
// short of a byte takes the first byte of the one behind it, and one with a
// stray byte inside leaves its last byte to the one behind it, and either
// may still show the right address. So a reply is held until the reply
// behind it checks out, and fails with it if it doesn't; a reply with
// nothing behind it in flight and nothing more to come is handed on as it
// is, as a single read's is. A reply whose address a slip of a few bytes
// would leave in place as well (0x18181818: every byte the same) checks
// out for itself but vouches for nothing: the replies held wait with it
// for the next one that does.
#ifndef UARTMEM_SERIAL_WINDOW_H
#define UARTMEM_SERIAL_WINDOW_H

#include "serial/uart.h"

#include <cstdint>

// Most requests in flight at once; a larger window acts as this one (it is
// 3 KiB on the line, more than any target's receive buffer keeps up with).
constexpr std::int32_t WINDOW_LIMIT = 256;

struct WindowRules {
    std::int32_t window; // requests in flight at most, 1 or more
    // A whole reply that answers a later request in flight shows the
    // requests before it refused (the agent answers in order and says
    // nothing to a read it refuses), not the line out of step: they fail,
    // the line stays in step, and the others go on. Bytes out of step can
    // show such an address too, so under these rules every reply must carry
    // the code the last one in step did. Without it (the library's block
    // calls) any reply for another address fails all, and no code is
    // examined.
    bool skipRefused;
    // Writes take a place in the window too, until the line has carried
    // them (worked out at its rate), so that a burst of writes can't queue
    // up ahead of everyone else's reads.
    bool writesTakeRoom;
};

// A request's outcome: reads have one each, in the order they were sent.
struct WindowReply {
    std::uint32_t tag;     // as given with the request
    std::uint32_t address; // the request's
    UartReply how;         // UART_REPLY_OK: vouched for, its word in whole.data
    MemoryCommand whole;   // the reply as it came (OK only)
};

// Forgets everything: the window empty, with these rules.
void WindowStart(const WindowRules &rules);

// Requests that may be added now.
std::int32_t WindowRoom();
// Adds a request to the next send: a read (UARTMEM_CMD_READ) gets an
// outcome, tagged; anything else is sent and forgotten. False when there is
// no room.
bool WindowAdd(std::uint32_t tag, const MemoryCommand &record);
// Sends what was added, in one call to the port. 0 when all went; -1
// otherwise, and the reads that didn't go at all fail (UART_REPLY_LATE).
// Nothing added: 0, and nothing sent.
std::int32_t WindowSend();

// How WindowTake takes replies from the port.
enum WindowTaking {
    WINDOW_WAIT_ONE, // the next reply, waiting within its bound
    WINDOW_ARRIVED,  // each whose bytes have arrived; one past its bound
                     // fails without waiting; bytes with nothing in flight
                     // are no one's and discarded
    WINDOW_NO_PORT,  // none: only outcomes already there
};
// Takes replies as `taking` says. more: whether requests will follow that
// can vouch for the last reply taken (else it is handed on as it is). Then
// gives up to size outcomes, in order: their count, 0 when none is ready,
// -1 when a call on the port failed (it has gone; what was in flight fails).
std::int32_t WindowTake(WindowReply *out, std::int32_t size, WindowTaking taking, bool more);

// Whether anything is in flight or held: the line must not be settled
// (its waiting bytes discarded) while it is.
bool WindowBusy();
// Reads in flight, outcomes not yet given included.
std::int32_t WindowReads();
// Milliseconds until something changes with no reply coming: the oldest
// reply's bound passes, or a write's place in the window frees. -1: nothing
// to wait for.
std::int32_t WindowNextChangeMs();

#endif
