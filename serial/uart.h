// The serial port layer: the library's one port, opening and closing it,
// records sent and replies taken within their bounds, keeping replies in
// step with their requests. The calls act on the
// one port; none takes a handle.
#ifndef UARTMEM_SERIAL_UART_H
#define UARTMEM_SERIAL_UART_H

#include "ports/port.h"
#include "protocol/record.h"

#include <cstdint>

// The rule for every record, either way: it moves whole within this long of
// its start, or the transfer fails. A record to send starts when it is
// handed to the port; a reply starts when its request has left the host,
// worked out at the line's rate from what was handed to the port since the
// last reply came (a reply shows the line has carried all before it).
constexpr DWORD UART_TIMEOUT_MS = 1000;

// After a read failed, its reply may still come: a reply late, or one that
// stray bytes got ahead of. The next read first lets the line go quiet: it
// discards what arrives until the failed request's reply could no longer
// come in time and then nothing has come for UART_QUIET_MS, or for
// UART_QUIET_LIMIT_MS more on a line that keeps chattering.
constexpr DWORD UART_QUIET_MS = 250;
constexpr DWORD UART_QUIET_LIMIT_MS = 2000;

// The target's agent drops a part record after UARTMEM_GAP_MS of quiet. A
// port's first record after it opens waits until the line has been quiet
// this much longer than that, so that a record a host that died just before
// tore (or this one's last close did) never joins the first; the open itself
// returns at once. Once anything has come, the records that host left
// queued are still draining, their replies apart by the writes between
// (70-90 ms on QEMU's boards after a load -w 8): then the quiet it waits for
// is UART_QUIET_MS. A line that never goes quiet holds the first record
// UART_FIRST_QUIET_LIMIT_MS at most; then it goes, and the usual guards apply.
constexpr DWORD UART_GAP_MARGIN_MS = 10;
constexpr DWORD UART_FIRST_QUIET_LIMIT_MS = 2000;

// The slowest rate at which a record still moves within its second.
constexpr std::int32_t UART_MIN_BAUD = 150;

// Closes the port held, if any, then opens portName (a device's, as
// \\.\portName, or one whose scheme names another kind of port: see
// ports/port.h) with the given line settings and empties its queues. 0 once
// it is open as a port, -1 otherwise, with the error number in *error (when
// not nullptr) for the Open line; silent either way. A port that
// refuses the settings still opens unless rateMustTake; with it, the port is closed again and the
// open fails with the driver's error (87 when it gives none), as does a rate
// below UART_MIN_BAUD, before anything is opened.
std::int32_t UartOpen(const char *portName, std::int32_t baudRate, std::int32_t byteSize,
                      std::int32_t parity, std::int32_t stopBits, bool rateMustTake = false,
                      DWORD *error = nullptr);
// Completes a torn record, so that whoever opens the port next finds the
// target counting records in step, and closes the port. The close's result,
// or 0 when no port was open; the port is gone either way.
std::int32_t UartClose();
// Whether a port is open.
bool UartIsOpen();
// A descriptor a server may poll for the port's bytes along with its
// sockets, or -1 when the port's kind has none.
std::intptr_t UartWaitable();
// Back to the state the library loads with, closing nothing (for tests that
// load it once and fake the calls beneath).
void UartReset();
// What portName is opened with ahead of it: \\.\ for a device's name that
// doesn't carry it yet (and for no name), else "".
const char *UartPrefix(const char *portName);

// Ends pending transfers and empties both queues; gives the port's purge
// result.
BOOL UartPurge();

// Sends whole records (after completing a torn one), all within the bound,
// records after the first starting as the line takes those before them.
// 0 when all have gone, -1 otherwise, with the bytes handed to the port in
// *sent. Silent. A read request of which any byte went out is in flight
// until its reply is taken.
std::int32_t UartSend(const void *records, std::int32_t length, std::int32_t *sent = nullptr);

// How a reply came.
enum UartReply {
    UART_REPLY_OK,          // its request's, whole and in time
    UART_REPLY_LATE,        // not whole within its bound
    UART_REPLY_CALL_FAILED, // the read call itself failed: the port went away
    UART_REPLY_MISS,        // whole, but for another address: out of step
    UART_REPLY_LINE_ERROR,  // the driver saw a framing, parity, overrun or
                            // break error since the call's UartSettle
};
// Takes the reply to the oldest request in flight, for address, giving its
// word. Any outcome but UART_REPLY_OK leaves the line to go quiet before the
// next read; a reply late or for another address is a line error when the
// driver saw one. A server that passes replies on takes them whole in
// *whole (when not nullptr), as they came, whenever they came whole.
UartReply UartTakeReply(std::uint32_t address, std::uint32_t *word, MemoryCommand *whole = nullptr);
// Replies that have come whole and not been taken yet, known without a
// system call: each read takes all that has come, so a window takes these
// and then refills in one UartSend for them all.
std::int32_t UartRepliesWaiting();
// Moves what the port's queue was last seen to hold into the serial layer,
// where replies are taken from, on a port whose reads take what has come
// (elsewhere nothing): a server that polls the port then wakes for bytes
// new since, not over and over for part of a reply. False when the read
// failed (the port has gone).
bool UartTakeQueued();
// At the end of a call's reads: UART_REPLY_LINE_ERROR when the driver saw a
// line error since the call's UartSettle (any reply may hold a wrong byte
// then: the wire has no check), else UART_REPLY_OK. One ClearCommError; on
// POSIX no system call at all on a port whose driver counts no errors.
UartReply UartCheckLine();

// Before a call's read requests: completes a torn record, lets the line go
// quiet if a reply may be late (a read failed, or requests were left in
// flight), discards the bytes waiting, and the line errors seen before. -1
// when a torn record can't be completed.
std::int32_t UartSettle();
// Before the first record after an open: waits until the line has been
// quiet long enough, discarding what comes (see UART_GAP_MARGIN_MS).
void UartFirstRecordQuiet();
// Forgets what an open leaves for its first exchange (the wait for a quiet
// line, replies to a host before it passed over): for tests that stand for
// a port open a while.
void UartForgetOpen();

// Sends what is left of a record torn by a failed write: 0 once nothing is
// left, -1 when it still can't go.
std::int32_t UartFinishRecord();
// Whether a failed write left part of a record unsent.
bool UartRecordTorn();

#endif
