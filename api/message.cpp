// The diagnostic lines: printed for a console host, kept for one without.
#include "api/message.h"

#include "serial/uart.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Room for the longest line of a port name that can open ("Open ", a
// MAX_PATH path, " Err: ", a number) and then some; a longer one, from a
// name refused for its length, is kept cut short.
char lastLine[1024];

bool printLines = true;

} // namespace

std::int32_t ReportMessage(const char *format, ...)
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
    if (printLines) {
        std::vprintf(format, again);
        std::fflush(stdout);
    }
    va_end(again);
    SetLastError(error);
    return -1;
}

const char *LastMessage()
{
    return lastLine;
}

void ClearMessage()
{
    lastLine[0] = '\0';
}

std::int32_t CopyMessage(char *buffer, std::int32_t size)
{
    const std::size_t length = std::strlen(lastLine);
    if (buffer != NULL && size > 0) {
        const std::size_t room = static_cast<std::size_t>(size) - 1;
        const std::size_t n = length < room ? length : room;
        std::memcpy(buffer, lastLine, n);
        buffer[n] = '\0';
    }
    return static_cast<std::int32_t>(length);
}

bool PrintMessages(bool on)
{
    const bool was = printLines;
    printLines = on;
    return was;
}
