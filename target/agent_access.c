/* The agent's accesses for any part: single volatile 32-bit loads and
 * stores, with no way to survive a fault. A port whose memory map has holes
 * that fault gives ranges that leave them out, or uses the Cortex-M helper. */
#include "target/agent.h"

int uartmem_agent_load(uint32_t address, uint32_t *word)
{
    *word = *(volatile const uint32_t *)(uintptr_t)address;
    return 0;
}

int uartmem_agent_store(uint32_t address, uint32_t word)
{
    *(volatile uint32_t *)(uintptr_t)address = word;
    return 0;
}
