// The port's timing state and the steps that change it; only the serial
// layer's own files include this. timing.cpp is the one place the state lives.
#ifndef UARTMEM_SERIAL_TIMING_H
#define UARTMEM_SERIAL_TIMING_H

#include "serial/uart.h"

constexpr std::uint64_t NS_PER_MS = 1000000;

// The port's clock in nanoseconds.
std::uint64_t UartNowNs();

// Back to the state the library loads with (for tests that load it once).
void TimingReset();
// The port was closed, or another is being opened: what was in flight on it
// is forgotten, except that a reply may still come and by when, so that
// reopening the same port at once can't take it.
void TimingClosed();
// A port is open, its input just emptied, with a character time of
// nanosPerByte (0 if unknown) and transfers bounded by boundMs; its first
// record waits until the line has been quiet for firstQuietMs.
void TimingOpened(std::uint64_t nanosPerByte, DWORD boundMs, DWORD firstQuietMs);
// A record is about to be sent: how long the line must have been quiet
// first (0 once a record has gone), and since when it has been known to be
// (the open, which emptied the input).
DWORD TimingFirstRecordQuiet(std::uint64_t *sinceNs);
// Whether no reply has been taken (or failed) since the open and one
// request of ours is in flight, so that a reply for another address can
// only answer a request a host that died left queued.
bool TimingStaleMayCome();
// As if a reply had been taken since the open (for tests that stand for a
// port open a while).
void TimingStaleGone();

std::uint64_t TimingNanosPerByte();
// The transfers' bound now set on the port, and a new one that took.
DWORD TimingBoundMs();
void TimingBoundSet(DWORD ms);

// Bytes handed to the port from startNs, `requests` read requests begun
// among them: they leave at the line's rate after those before them.
void TimingQueued(std::uint64_t startNs, std::int32_t bytes, std::int32_t requests);
// Read requests begun whose replies haven't been taken (or failed).
std::int32_t TimingInFlight();
// A reply is about to be read for: its bound runs from when everything
// handed to the port before it has left. Gives the end of that bound.
std::uint64_t TimingReplyAwaited();
// A reply answered its request. Once none is outstanding, the line has
// carried everything sent so far, however fast it really is.
void TimingReplyTaken();
// A read failed, or its reply was not its own: the reply, and those of every
// request in flight, may still come, up to a bound after the line has
// carried them.
void TimingReadFailed();
// Whether the line must go quiet before the next request, and from when the
// last round of quiet may start: requests left in flight by a call that
// ended early count as a failed read here.
bool TimingQuietNeeded(std::uint64_t *lastRoundNs);
void TimingQuiet();

// What a failed write left unsent of the record it tore.
void TimingKeepTorn(const unsigned char *rest, std::int32_t length);
std::int32_t TimingTorn(const unsigned char **rest);

#endif
