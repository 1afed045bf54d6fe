/* A second file with a static of the same name as one in main.c. */
#include <stdint.h>

static uint32_t shared = 0x5A5A0002;
uint8_t mode = 3; /* one byte, last of all, so the data ends inside a word */

uint32_t SecondShared(void)
{
    return shared + mode;
}
