// What has come from the port and not been taken yet, as far as the serial
// layer knows without a system call: bytes a read gave beyond the reply it
// was for (one read takes all that has come: several replies, an adapter's
// whole packet), so that the replies after it are taken from here; what
// the port's queue was last seen to hold, which a read may ask for without
// waiting; and the line errors a look at the port cleared that no check has
// reported yet. Only the serial layer's own files, and its tests, include
// this; received.cpp holds it all.
#ifndef UARTMEM_SERIAL_RECEIVED_H
#define UARTMEM_SERIAL_RECEIVED_H

#include "ports/port.h"

#include <cstdint>

// The most a read takes at once: more than a window of 16 replies, or four
// of a USB adapter's packets.
constexpr std::int32_t RECEIVED_ROOM = 256;

// Bytes held.
std::int32_t ReceivedCount();
// Moves up to length held bytes, oldest first, to out; gives how many.
std::int32_t ReceivedTake(unsigned char *out, std::int32_t length);
// Where a read may put new bytes, and how many fit there.
unsigned char *ReceivedRoom(std::int32_t *room);
// A read put length bytes at the room (taken from the port's queue).
void ReceivedAdded(std::int32_t length);
// Forgets every byte held and what the queue was seen to hold: the port's
// input was purged, or it closed, or what came is no one's. Line errors
// seen are kept for the check that reports them.
void ReceivedDiscard();

// The port closed (or the library is back as loaded): nothing is known of
// the next port's input, its line errors included.
void ReceivedClosed();

// Bytes the port's queue is known to hold: what its last look found, less
// what reads have taken since (a lower bound: more may have come).
std::int32_t ReceivedQueued();
// Looks at the port (ClearCommError): its line errors (CE_*) since the last
// look, with those a read's own look kept, and when status is not NULL what
// its queue holds, noted for the reads. The port's result.
BOOL ReceivedLook(DWORD *errors, COMSTAT *status);
// Clears the port's line errors (after a failed call, so that none holds
// back the next transfer), kept for the next ReceivedLook.
void ReceivedKeepErrors();
// A read's own look at the queue: the bytes it holds (0 when the call
// failed), the line errors it cleared kept for the next ReceivedLook.
std::int32_t ReceivedLookAhead();

// Whether a read's own look is worth its call now: looks that find no
// whole reply (a line that brings replies slower than the host takes them)
// are spaced out, 1, 2, 4 ... READ_AHEAD_SPACING reads apart, and looked for
// at every read again once one finds one.
constexpr std::int32_t READ_AHEAD_SPACING = 32;
bool ReceivedLookDue();
// What the read's look found: a whole reply or more, or less.
void ReceivedLookFound(bool wholeReply);

// Bytes an adapter hands on at once (its packet), as PACKET_AGREEING reads
// that waited in a row, and the looks after them, found alike: a read that
// has to wait may then ask for that many, no more than are due, and take
// the packet in one call. 0 while unknown. Only whole USB packets count, at
// least PACKET_LEAST_BYTES: a multiple of FTDI_PACKET_DATA (an FTDI
// packet's data, behind its two status bytes) or of USB_PACKET_UNIT (CH340;
// twice that for CP210x and CDC-ACM). A line that brings bytes as they
// come, or in a UART's runs, brings fewer at once, or runs piled up to
// other sizes; there a read that asked for more than its reply lacks would
// hold that reply back until more came.
constexpr std::int32_t PACKET_LEAST_BYTES = 48;
constexpr std::int32_t PACKET_AGREEING = 3;
constexpr std::int32_t FTDI_PACKET_DATA = 62;
constexpr std::int32_t USB_PACKET_UNIT = 32;
std::int32_t ReceivedPacket();
// A read that waited, with the look after it, found `came` bytes had come
// at once, and whether more were still due behind them. An arrival of all
// that was due says nothing of packets (a timer's, or a host that fell
// behind, where asking for all that is due would drain the window before
// each refill) and doesn't count.
void ReceivedArrived(std::int32_t came, bool moreDue);
// A read asked for a packet and got it; the look after it found `behind`
// bytes more. Anything but whole packets there shows bytes not coming in
// such packets, and the packet is forgotten.
void ReceivedPacketChecked(std::int32_t behind);
// Forgets the packet and the arrivals toward one (a read that asked for a
// packet came back short: its bound passed): reads ask no more than their
// reply lacks until arrivals agree again.
void ReceivedPacketForget();

#endif
