// Bytes the port gave beyond the reply a read was for: one read takes all
// that has come (several replies, an adapter's whole packet), and the
// replies after it are taken from here without a system call. Only the
// serial layer's own files include this; received.cpp holds the bytes.
#ifndef UARTMEM_SERIAL_RECEIVED_H
#define UARTMEM_SERIAL_RECEIVED_H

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
// A read put length bytes at the room.
void ReceivedAdded(std::int32_t length);
// Forgets every byte held: the port's input was purged, or it closed.
void ReceivedDiscard();

#endif
