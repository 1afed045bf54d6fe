// The diagnostic line of the last call: printed on standard output and
// flushed (unless printing is turned off), kept for GetLastMessage. The API
// words every line; the serial layer below gives codes.
#ifndef UARTMEM_API_MESSAGE_H
#define UARTMEM_API_MESSAGE_H

#include <cstdint>

// Prints and keeps the line, the caller's last error left as it was. Gives -1.
std::int32_t ReportMessage(const char *format, ...);
// The last line reported since ClearMessage, or "".
const char *LastMessage();
void ClearMessage();
// Copies that line into buffer, cut to size - 1 bytes and terminated; gives
// its whole length. A NULL buffer or a size below 1 copies nothing.
std::int32_t CopyMessage(char *buffer, std::int32_t size);
// Whether ReportMessage prints its lines (they are kept either way); gives
// the setting before.
bool PrintMessages(bool on);

#endif
