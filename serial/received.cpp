// The bytes read ahead of the replies taken so far. Kept at the front of the
// buffer between reads, so that a read always has the whole room after them.
#include "serial/received.h"

#include <cstring>

namespace {

unsigned char bytes[RECEIVED_ROOM];
std::int32_t held = 0;

} // namespace

std::int32_t ReceivedCount()
{
    return held;
}

std::int32_t ReceivedTake(unsigned char *out, std::int32_t length)
{
    const std::int32_t n = length < held ? length : held;
    std::memcpy(out, bytes, static_cast<std::size_t>(n));
    std::memmove(bytes, bytes + n, static_cast<std::size_t>(held - n));
    held -= n;
    return n;
}

unsigned char *ReceivedRoom(std::int32_t *room)
{
    *room = RECEIVED_ROOM - held;
    return bytes + held;
}

void ReceivedAdded(std::int32_t length)
{
    held += length;
}

void ReceivedDiscard()
{
    held = 0;
}
