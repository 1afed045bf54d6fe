/*
 * uartmem: read and write 32-bit words in a target's memory over a serial line.
 *
 * The library holds one connection at a time. Call OpenConnection once, then
 * any number of ReadMemory / WriteMemory calls, one at a time, then
 * CloseConnection. Every call blocks on the caller's thread until it is done;
 * the library starts no threads and locks nothing.
 *
 * A failure prints one line on standard output (flushed at once):
 *   "Open <path> Err: <n>"  the port could not be opened (n: Windows error number)
 *   "Uart Write Err"        a request could not be sent (also: no port open)
 *   "Uart Read Err"         no complete reply within 1 second
 *   "Memory Miss"           the reply was for another address
 */
#ifndef UARTMEM_H
#define UARTMEM_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(UARTMEM_BUILD)
#    define UARTMEM_API __declspec(dllexport)
#  else
#    define UARTMEM_API __declspec(dllimport)
#  endif
#  define UARTMEM_CALL __stdcall
#else
#  if defined(UARTMEM_BUILD)
#    define UARTMEM_API __attribute__((visibility("default")))
#  else
#    define UARTMEM_API
#  endif
#  define UARTMEM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens the serial port portName at 115200 baud, 8 data bits, no parity, one
 * stop bit, and empties its queues. portName is the bare name: "COM3" on
 * Windows; on Linux a name under /dev, such as "ttyUSB0" or "pts/3".
 * reserved is ignored; pass NULL. A port that is already open is closed first.
 * Returns 0 on success, -1 with an "Open ... Err: n" line on failure.
 */
UARTMEM_API int32_t UARTMEM_CALL OpenConnection(void *reserved, const char *portName);

/*
 * Reads the word at address into *value. Returns 0 on success; -1 with
 * "Uart Write Err", "Uart Read Err" or "Memory Miss" on failure, in which
 * case *value is left as it was. A NULL value fails before anything is sent.
 */
UARTMEM_API int32_t UARTMEM_CALL ReadMemory(uint32_t address, uint32_t *value);

/*
 * Writes value to the word at address. The target does not acknowledge a
 * write: 0 means the request was handed to the port. -1 with "Uart Write Err"
 * on failure.
 */
UARTMEM_API int32_t UARTMEM_CALL WriteMemory(uint32_t address, uint32_t value);

/*
 * Closes the port. Returns nonzero when an open port was closed, 0 when none
 * was open or closing failed. Prints nothing. Safe to call at any time.
 */
UARTMEM_API int32_t UARTMEM_CALL CloseConnection(void);

#ifdef __cplusplus
}
#endif

#endif /* UARTMEM_H */
