// The diagnostic lines: printed for a console host, kept for one without.
#include "serial/uart.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Room for the longest line of a port name that can open ("Open ", a
// MAX_PATH path, " Err: ", a number) and then some; a longer one, from a
// name refused for its length, is kept cut short.
char lastLine[1024];

} // namespace

std::int32_t UartReport(const char *format, ...)
{
    // printf may change the last error, which a host reads after a failed open.
    const DWORD error = GetLastError();
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int length = std::vsnprintf(lastLine, sizeof lastLine, format, args);
    va_end(args);
    if (length >= static_cast<int>(sizeof lastLine))
        lastLine[sizeof lastLine - 2] = '\n';
    // Flushed at once: the host's stdout may be a pipe or a file, and a host
    // on another C runtime has a stdout of its own.
    std::vprintf(format, again);
    va_end(again);
    std::fflush(stdout);
    SetLastError(error);
    return -1;
}

const char *UartLastMessage()
{
    return lastLine;
}

void UartClearMessage()
{
    lastLine[0] = '\0';
}
