/* The board's side of uartmem: a firmware hands it the bytes its UART
 * receives and a way to send, and it answers the host's records. Portable
 * C99: no heap, no C library, no state of its own beyond the one struct the
 * firmware owns.
 *
 * Framing. A record is 12 bytes: code, address, word (least significant
 * byte first). The agent acts only on a record whose first four bytes are
 * the read or the write code; otherwise it drops one byte and looks again,
 * so after noise or a torn record it is back in step within a record or two.
 *
 * The gap. A part record that has seen no byte for the gap is dropped, so
 * the first record after a quiet line is always read from its first byte.
 * A host hands a record's 12 bytes to its port in one write, so they arrive
 * back to back: one character time apart on a direct line, in one packet
 * through a USB adapter, and at worst a few milliseconds apart through a
 * network hop (ser2net) that splits them. 20 ms is well above those and one
 * character time at 1200 baud and up (8.3 ms), yet far below anything a
 * person or a host's retry waits, so a record torn by a host that died, or
 * whose tail a host sends late, never joins the next host's first record.
 * UARTMEM_GAP_MS(baud) (protocol/record.h) adds three character times for slow
 * lines: set gap_ticks from it at another rate than 115200. The host library
 * waits a little longer than the gap after opening a port before it sends
 * its first record.
 *
 * What it refuses. A read outside the allowed ranges, an unaligned one, or
 * one whose access faults gets no reply at all: the host then fails that
 * read at its bound and the next request is served. A made-up word would
 * look like memory. Such a write is dropped; writes have no reply, so the
 * host can't be told.
 *
 * Accesses are single volatile 32-bit loads and stores, made by the two
 * functions below that the port links in: agent_access.c for any part,
 * cortex_m/access.S for Cortex-M with a fault helper that turns a fault in
 * the access into a refusal. */
#ifndef UARTMEM_TARGET_AGENT_H
#define UARTMEM_TARGET_AGENT_H

#include <stddef.h>
#include <stdint.h>

#include "protocol/record.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UARTMEM_AGENT_READ 1u
#define UARTMEM_AGENT_WRITE 2u

/* Addresses first..last (inclusive, so a range may end at 0xFFFFFFFF) that a
 * host may read, write, or both. A word is allowed when all its four bytes
 * lie in one allowed range. */
struct uartmem_range {
    uint32_t first;
    uint32_t last;
    uint32_t access; /* UARTMEM_AGENT_READ and/or UARTMEM_AGENT_WRITE */
};

/* Sends count bytes (12, a reply) before it returns. */
typedef void uartmem_send_fn(void *context, const uint8_t *bytes, size_t count);

struct uartmem_agent {
    const struct uartmem_range *ranges; /* NULL: all of memory, both ways */
    size_t range_count;
    uartmem_send_fn *send;
    void *context;
    uint32_t gap_ticks;   /* ticks of quiet that drop a part record */
    uint32_t quiet_ticks; /* ticks since the last byte of a part record */
    uint32_t held;        /* bytes of the record so far */
    uint8_t record[UARTMEM_RECORD_SIZE];
};

/* Sets the agent up: gap_ticks is the gap at 115200 baud for a tick of
 * 1 ms; change it afterwards for another tick or a slow line. */
void uartmem_agent_init(struct uartmem_agent *agent, uartmem_send_fn *send, void *context,
                        const struct uartmem_range *ranges, size_t range_count);

/* One byte from the line. A whole record is served before it returns: the
 * reply to a read is sent from here. */
void uartmem_agent_receive(struct uartmem_agent *agent, uint8_t byte);

/* Time passing, once a tick (1 ms unless gap_ticks says otherwise). Call it
 * from the same loop as uartmem_agent_receive, or from an interrupt of the
 * same priority as the receive interrupt, so that the two never interrupt
 * each other. */
void uartmem_agent_tick(struct uartmem_agent *agent);

/* Whether the agent lets a host read (UARTMEM_AGENT_READ) or write the word
 * at address. */
int uartmem_agent_allows(const struct uartmem_agent *agent, uint32_t address, uint32_t access);

/* The port's one access each way: a single volatile 32-bit load or store.
 * 0 when it was made, nonzero when it faulted (the word is then left as it
 * was). */
int uartmem_agent_load(uint32_t address, uint32_t *word);
int uartmem_agent_store(uint32_t address, uint32_t word);

#ifdef __cplusplus
}
#endif

#endif
