/* The wire's one record, the same each way: three 32-bit words, least
 * significant byte first, with no framing and no check. The library, the
 * simulated target, the benchmark, the tests and the board's agent all take
 * it from here, so it is plain C99 as well as C++. */
#ifndef UARTMEM_RECORD_H
#define UARTMEM_RECORD_H

#include <stdint.h>

#define UARTMEM_RECORD_SIZE 12
#define UARTMEM_CMD_READ 0x5A5A5A5Au
#define UARTMEM_CMD_WRITE 0xA5A5A5A5u

typedef struct MemoryCommand {
    uint32_t code;    /* UARTMEM_CMD_READ or _WRITE; a reply's is not examined */
    uint32_t address; /* a reply's must equal its request's */
    uint32_t data;    /* 0 in a read request; the word in a write or a reply */
} MemoryCommand;

/* A part record that has seen no byte for this long (at the line's rate) is
 * dropped by the target's agent, and a host's first record after it opens a
 * port waits a little longer: 20 ms, and three character times more for slow
 * lines. target/agent.h says why. */
#define UARTMEM_GAP_MS(baud) (20u + (30000u + (unsigned)(baud)-1u) / (unsigned)(baud))

/* Fails to compile unless the record lies in memory as on the wire. */
typedef char MemoryCommandIsOneRecord[sizeof(MemoryCommand) == UARTMEM_RECORD_SIZE ? 1 : -1];

#endif
