/* The record header as the board's agent compiles it: C99, no C++. */
#include "protocol/record.h"

uint32_t RecordCodeOfRead(void);

uint32_t RecordCodeOfRead(void)
{
    MemoryCommand record = {UARTMEM_CMD_READ, 0, 0};
    unsigned char bytes[UARTMEM_RECORD_SIZE];
    (void)bytes;
    return record.code;
}
