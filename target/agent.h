/* The board's side of uartmem: it takes the bytes a firmware's UART
 * receives and answers the host's records. Portable C99: no heap, no C
 * library, no state of its own beyond the one struct the firmware owns.
 *
 * What a port supplies (docs/agent.md walks through one):
 *   - the UART, one byte at a time each way, never waiting:
 *     uartmem_port_receive and uartmem_port_send below;
 *   - the time: uartmem_agent_time with a count the firmware already has,
 *     or uartmem_agent_tick from a timer of its own;
 *   - the allowed ranges, given to uartmem_agent_init;
 *   - the accesses, uartmem_agent_load and uartmem_agent_store: target/access.c
 *     and target/access.S provide them for the architecture they are built
 *     for (a fault-safe helper on Cortex-M and RV32, plain accesses elsewhere).
 * and it calls uartmem_agent_poll from its main loop.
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
 * UARTMEM_GAP_MS(baud) (protocol/record.h) adds three character times for
 * slow lines. The host waits until the line has been quiet for a little
 * longer than the gap before its first record.
 *
 * What it refuses. A read outside the allowed ranges, an unaligned one, or
 * one whose access faults gets no reply at all: the host then fails that
 * read at its bound and the next request is served. A made-up word would
 * look like memory. Such a write is dropped; writes have no reply, so the
 * host can't be told. */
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

/* Bytes that arrive while a reply goes out wait here: a UART with a
 * one-byte receive register loses them otherwise when a host keeps requests
 * in flight. Two records and more. */
#define UARTMEM_AGENT_QUEUE 32u

struct uartmem_agent {
    const struct uartmem_range *ranges; /* NULL: all of memory, both ways */
    size_t range_count;
    uint32_t gap_ticks;   /* ticks (or time units) of quiet that drop a part record */
    uint32_t quiet_ticks; /* since the last byte came */
    uint32_t last_time;   /* the count uartmem_agent_time was last given */
    uint32_t timed;       /* whether last_time holds one yet */
    uint32_t held;        /* bytes of the record so far */
    uint32_t reply_left;  /* bytes of the reply still to hand to the UART */
    uint32_t head;        /* the queue's first byte, and how many wait */
    uint32_t count;
    uint32_t cut; /* 0, or 1 + the queued bytes that came before a gap */
    uint8_t record[UARTMEM_RECORD_SIZE];
    uint8_t reply[UARTMEM_RECORD_SIZE];
    uint8_t queue[UARTMEM_AGENT_QUEUE];
};

/* The gap in ticks of a clock counting hz a second, at a line's rate,
 * rounded up: a constant when both are. */
#define UARTMEM_AGENT_GAP_TICKS(baud, hz)                                                          \
    ((uint32_t)(((uint64_t)UARTMEM_GAP_MS(baud) * (uint64_t)(hz) + 999u) / 1000u))

/* Sets the agent up with no record held: gap_ticks is the gap at 115200
 * baud in milliseconds; set it afterwards from UARTMEM_AGENT_GAP_TICKS for
 * another clock or rate. */
void uartmem_agent_init(struct uartmem_agent *agent, const struct uartmem_range *ranges,
                        size_t range_count);

/* Moves what it can without waiting: takes the bytes the UART has, hands it
 * what it has room for of a reply, and serves the records that are whole.
 * Call it from the main loop (or from one interrupt), as often as the UART
 * needs: at least once a character time when its receive register holds one
 * byte. */
void uartmem_agent_poll(struct uartmem_agent *agent);

/* Time passing, one of the two:
 * uartmem_agent_tick, once a tick (1 ms unless gap_ticks says otherwise),
 * from a timer's interrupt or a polled flag; or uartmem_agent_time, with a
 * count the firmware keeps anyway (milliseconds unless gap_ticks says
 * otherwise; it may wrap), as often as it likes. Call either from the same
 * context as uartmem_agent_poll, so that the two never interrupt each other. */
void uartmem_agent_tick(struct uartmem_agent *agent);
void uartmem_agent_time(struct uartmem_agent *agent, uint32_t now);

/* Whether the agent lets a host read (UARTMEM_AGENT_READ) or write the word
 * at address. */
int uartmem_agent_allows(const struct uartmem_agent *agent, uint32_t address, uint32_t access);

/* The port's UART, never waiting. receive: 1 with *byte set when a byte had
 * come, else 0. send: 1 when the UART took the byte to send, 0 when it had
 * no room (it is offered again on the next poll). */
int uartmem_port_receive(uint8_t *byte);
int uartmem_port_send(uint8_t byte);

/* The port's one access each way: a single volatile 32-bit load or store.
 * 0 when it was made, nonzero when it faulted (the word is then left as it
 * was). */
int uartmem_agent_load(uint32_t address, uint32_t *word);
int uartmem_agent_store(uint32_t address, uint32_t word);

#ifdef __cplusplus
}
#endif

#endif
