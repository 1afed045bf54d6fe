// Whole-buffer transfers: a single ReadFile or WriteFile may move fewer bytes
// than asked, so the call is repeated until every byte has moved.
#include "serial/uart.h"

namespace {

std::int32_t Transfer(HANDLE handle, unsigned char *pos, std::int32_t length, bool reading)
{
    if (pos == NULL || length < 0)
        return -1;
    std::int32_t remaining = length;
    do {
        DWORD BytesMoved = 0;
        const DWORD count = static_cast<DWORD>(remaining);
        const BOOL ok = reading ? ReadFile(handle, pos, count, &BytesMoved, NULL)
                                : WriteFile(handle, pos, count, &BytesMoved, NULL);
        if (!ok || BytesMoved > count)
            return -1;
        // The port's time-outs end a call that moved nothing for the whole
        // bound: the target has gone quiet or the line is stalled.
        if (BytesMoved == 0 && remaining > 0)
            return -1;
        remaining -= static_cast<std::int32_t>(BytesMoved);
        pos += BytesMoved;
    } while (remaining > 0);
    return 0;
}

} // namespace

std::int32_t UartRead(HANDLE handle, void *buffer, std::int32_t length)
{
    return Transfer(handle, static_cast<unsigned char *>(buffer), length, true);
}

std::int32_t UartWrite(HANDLE handle, const void *buffer, std::int32_t length)
{
    // WriteFile only reads from the buffer; the shared loop takes it non-const.
    return Transfer(handle, static_cast<unsigned char *>(const_cast<void *>(buffer)), length,
                    false);
}
