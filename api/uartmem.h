/*
 * uartmem: read and write 32-bit words in a target's memory over a serial line.
 *
 * The library holds one connection at a time. Call OpenConnection once, then
 * any number of ReadMemory / WriteMemory calls, then CloseConnection. Every
 * call blocks on the caller's thread until it is done. Calls from several
 * threads are taken one at a time, each exchange whole; the library starts
 * no threads. Unloading the library closes the port.
 *
 * A failure prints one line on standard output (flushed at once; see
 * SetMessagesPrinted), which GetLastMessage and GetLastMessageCopy also
 * give, and leaves a result for GetLastResult:
 *   "Open <path> Err: <n>"  the port could not be opened (n: Windows error number)
 *   "Uart Write Err"        a request could not be sent (also: no port open)
 *   "Uart Read Err"         no complete reply in time (see below)
 *   "Memory Miss"           the reply was for another address
 *
 * Time: each record, either way, moves whole within 1 second of its start or
 * the call fails. A record to send starts when it is handed to the port; a
 * reply starts when its request has left the host, worked out at the line's
 * rate from what was handed to the port since the last reply came (a reply
 * shows the line has carried all before it). So a read right behind a burst
 * of writes gets its second once the line has had time to carry them.
 *
 * Staying in step: bytes waiting when a read request is about to go out are
 * discarded. After a read fails, the next read (even on a port opened
 * again) first discards what arrives until the failed request's reply could
 * no longer come in time and nothing has arrived for 0.25 s after that (2 s
 * more at most on a line that keeps sending), so a reply up to 1.25 s late
 * is never taken for a later one's.
 *
 * Line errors: a read call during which the port's driver reports a
 * framing, parity, break or overrun error fails with "Uart Read Err" and
 * UARTMEM_LINE_ERROR, and a call that reads many words then counts none
 * (the driver doesn't say which byte went wrong; values up to where the
 * call stopped may have been written).
 *
 * Counting: a call that reads many words never counts one it can't vouch
 * for. Records carry no framing, so a reply short of a byte, or with a stray
 * byte inside, can still show the right address; only the reply behind it,
 * then out of step, shows the slip. So a word with another reply of the same
 * call behind it counts only once that reply has checked out, at any window
 * (1 included); the last word of a call counts with its own reply.
 */
#ifndef UARTMEM_H
#define UARTMEM_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(UARTMEM_BUILD)
#define UARTMEM_API __declspec(dllexport)
#else
#define UARTMEM_API __declspec(dllimport)
#endif
#define UARTMEM_CALL __stdcall
#else
#if defined(UARTMEM_BUILD)
#define UARTMEM_API __attribute__((visibility("default")))
#else
#define UARTMEM_API
#endif
#define UARTMEM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * What a call came to, as GetLastResult gives it. The values never change;
 * new ones come after the last.
 */
enum UartmemResult {
    UARTMEM_OK = 0,
    UARTMEM_NOT_OPEN = 1,     /* no port is open */
    UARTMEM_BAD_ARGUMENT = 2, /* a NULL value, a range past 4 GiB, a bad count or window */
    UARTMEM_OPEN_FAILED = 3,  /* the port could not be opened, or refused the rate */
    UARTMEM_WRITE_FAILED = 4, /* a request could not be sent */
    UARTMEM_NO_REPLY = 5,     /* no complete reply within the bound */
    UARTMEM_MISS = 6,         /* the reply was for another address */
    UARTMEM_LINE_ERROR = 7,   /* the port saw a framing, parity, break or overrun error */
    UARTMEM_READ_FAILED = 8   /* the read call itself failed: the port went away */
};

/*
 * Opens the serial port portName at 115200 baud, 8 data bits, no parity, one
 * stop bit, and empties its queues. portName is the bare name: "COM3" on
 * Windows; on Linux a name under /dev, such as "ttyUSB0" or "pts/3". A name
 * with its prefix ("\\.\COM10", "/dev/ttyUSB0") names the same port. Only
 * serial ports are opened, and network ports: "tcp://HOST:PORT" (raw bytes)
 * and "rfc2217://HOST:PORT" (Telnet; the far port is set to the open's rate
 * and 8N1), an IPv6 address in brackets; their opens fail with Winsock's
 * error numbers (11001 no such host, 10061 refused, 10060 timed out). The port is held for this
 * process alone (error 5 for anyone else) until it is closed or the process ends, however it ends.
 * On Linux, closing leaves DTR and RTS as they are.
 * reserved is ignored; pass NULL. A port that is already open is closed first.
 * Returns 0 on success, -1 with an "Open ... Err: n" line on failure.
 */
UARTMEM_API int32_t UARTMEM_CALL OpenConnection(void *reserved, const char *portName);

/*
 * OpenConnection at baudRate instead of 115200 (8N1 and all else the same):
 * for targets whose bridge runs faster (230400 to 3000000 are common) or
 * slower. Unlike OpenConnection, a rate the port or driver refuses fails the
 * open: the port is closed again and the line is "Open ... Err: n" with the
 * driver's error, or 87 when it gives none. A rate below 150, at which a
 * record no longer moves within its second, fails the same way before
 * anything is opened. On Linux any rate is set exactly (termios2 where
 * there is no Bnnn constant). Ordinal 8.
 */
UARTMEM_API int32_t UARTMEM_CALL OpenConnectionEx(void *reserved, const char *portName,
                                                  int32_t baudRate);

/*
 * Reads the word at address into *value. Returns 0 on success; -1 with
 * "Uart Write Err", "Uart Read Err" or "Memory Miss" on failure, in which
 * case *value is left as it was. A NULL value fails before anything is sent.
 */
UARTMEM_API int32_t UARTMEM_CALL ReadMemory(uint32_t address, uint32_t *value);

/*
 * Writes value to the word at address. The target does not acknowledge a
 * write: 0 means the request was handed to the port. -1 with "Uart Write Err"
 * on failure. When a failed write sent part of its record, the rest is sent
 * before anything else (or as the port is closed), so the target stays in
 * step; that write may then land although it was reported failed.
 */
UARTMEM_API int32_t UARTMEM_CALL WriteMemory(uint32_t address, uint32_t value);

/*
 * Closes the port. Returns nonzero when an open port was closed, 0 when none
 * was open or closing failed. Prints nothing. Safe to call at any time.
 */
UARTMEM_API int32_t UARTMEM_CALL CloseConnection(void);

/*
 * The line the last call printed, exactly, newline included; "" when it
 * printed none. For hosts that have no console, or another C runtime's
 * stdout, and call from one thread: the text is the library's own and
 * stays readable until the next call from any thread (a host calling from
 * several threads uses GetLastMessageCopy). Ordinal 5.
 */
UARTMEM_API const char *UARTMEM_CALL GetLastMessage(void);

/*
 * Reads count words from address, address + 4, ... into values[0..count),
 * keeping up to window read requests in flight (1: one at a time, as
 * ReadMemory in a loop). The line is full duplex, so a window of 4 to 16
 * nearly doubles the words a second at 115200 baud, and does far more behind
 * a USB adapter's latency timer; but the target must take requests while it
 * replies (an interrupt-driven receive buffer of at least window x 12 bytes),
 * so 1 is the safe choice for an unknown target. Returns the number of words
 * read and stored, in order from the first: count when all were. On a
 * failure part way, prints that word's line once, leaves values past the
 * returned count as they were, and returns the count of the words before
 * it but the last (see Counting above). Replies still outstanding are let pass
 * before the next read. Bad arguments (values
 * NULL with count > 0, count < 0, window < 1, words past 0xFFFFFFFF) give -1
 * and "Uart Read Err" before anything is sent; count 0 gives 0. Ordinal 6.
 */
UARTMEM_API int32_t UARTMEM_CALL ReadMemoryBlock(uint32_t address, uint32_t *values, int32_t count,
                                                 int32_t window);

/*
 * Writes values[0..count) to address, address + 4, ..., handing the port many
 * records a call. Returns the number of records handed to the port: count,
 * or on a failure part way (one "Uart Write Err" line) the whole records
 * before it; a record torn there is completed as for WriteMemory. Bad
 * arguments give -1 and "Uart Write Err" before anything is sent. Ordinal 7.
 */
UARTMEM_API int32_t UARTMEM_CALL WriteMemoryBlock(uint32_t address, const uint32_t *values,
                                                  int32_t count);

/* The words in each group of WriteMemoryBlockReadBack: one read-back each. */
#define UARTMEM_GROUP_WORDS 64

/*
 * WriteMemoryBlock, with the target's progress read back as the writes go:
 * the words are sent in groups of UARTMEM_GROUP_WORDS (the last may be
 * shorter), each followed by a read request for the group's last word, and
 * the word each such read gives is stored in readBacks[group] (which must
 * hold one word a group). Up to window of those reads are in flight while
 * later groups go out, so the line never waits for a reply; 1 waits for each
 * group's reply before the next group, which any target takes. The caller
 * compares: writes are not acknowledged, and a read-back is the only sign
 * that a target stores them and keeps up. Returns the count of words in the
 * groups whose read-back was stored: count when all were. On a failure part
 * way it prints that read's line ("Uart Write Err", "Uart Read Err" or
 * "Memory Miss") once and returns the words of the groups before it but the
 * last (see Counting above; those after may have been written too, and their readBacks are left as
 * they were). Bad arguments give -1 and "Uart Write Err" before anything is sent; count 0 gives 0.
 * Ordinal 9.
 */
UARTMEM_API int32_t UARTMEM_CALL WriteMemoryBlockReadBack(uint32_t address, const uint32_t *values,
                                                          int32_t count, uint32_t *readBacks,
                                                          int32_t window);

/*
 * The result of the last call (a UARTMEM_ value), and in *osError, when
 * osError is not NULL, the error number its line printed: the Windows error
 * number of an "Open ... Err: n" line, on every system; 0 for any other.
 * Every call sets it, success included, except those that only ask
 * (GetLastResult, GetLastMessage, GetLastMessageCopy, GetVersion,
 * SetMessagesPrinted). CloseConnection with no port open gives
 * UARTMEM_NOT_OPEN. It is one per process, like the line: a host calling
 * from several threads takes a lock of its own around a call and this
 * question. Ordinal 10.
 */
UARTMEM_API int32_t UARTMEM_CALL GetLastResult(int32_t *osError);

/*
 * Copies the line the last call printed (as GetLastMessage gives it) into
 * buffer, cut to size - 1 bytes if longer, and always terminated. Returns
 * the line's whole length (without the terminator), so a host can size its
 * buffer: a result of size or more means the copy was cut. A NULL buffer or
 * a size of 0 or less copies nothing and just returns the length. Safe from
 * any thread; the line is still one per process. Ordinal 11.
 */
UARTMEM_API int32_t UARTMEM_CALL GetLastMessageCopy(char *buffer, int32_t size);

/*
 * The library's version, "MAJOR.MINOR.PATCH". Ordinal 12. On Windows the
 * name is also the system's own (kernel32's GetVersion, declared by
 * <windows.h>), and C forbids both declarations in one program, so it is
 * not declared there: a C or C++ host finds it by name or ordinal with
 * GetProcAddress, as UartmemGetVersionFn; other languages import it by name
 * from uartmem.dll as usual.
 */
typedef const char *(UARTMEM_CALL *UartmemGetVersionFn)(void);
#if !defined(_WIN32)
UARTMEM_API const char *UARTMEM_CALL GetVersion(void);
#endif

/*
 * Reads the words at addresses[0..count), in that order, into
 * values[0..count), keeping up to window read requests in flight: for
 * scattered registers, what ReadMemoryBlock is for a run of words. The
 * results, the count returned and the lines are those of ReadMemoryBlock:
 * on a failure part way, the count of the words before it but the last (see
 * Counting above), values past it left as they were. Bad
 * arguments (addresses or values NULL with count > 0, count < 0,
 * window < 1) give -1 and "Uart Read Err" before anything is sent; count 0
 * gives 0. Ordinal 13.
 */
UARTMEM_API int32_t UARTMEM_CALL ReadMemoryList(const uint32_t *addresses, uint32_t *values,
                                                int32_t count, int32_t window);

/*
 * Turns the printing of lines on standard output off (0) or on (any other
 * value; on is the default), for hosts whose standard output carries their
 * own data. The lines are kept for GetLastMessage and GetLastMessageCopy
 * either way. Returns the setting before (0 or 1). Ordinal 14.
 */
UARTMEM_API int32_t UARTMEM_CALL SetMessagesPrinted(int32_t on);

#ifdef __cplusplus
}
#endif

#endif /* UARTMEM_H */
