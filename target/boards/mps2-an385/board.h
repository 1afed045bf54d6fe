/* mps2-an385 (Cortex-M3 on ARM's MPS2 FPGA board): the CMSDK APB UART0.
 * Registers as the CMSDK's technical reference manual lays them out. */
#define BOARD_CORE_HZ 25000000u /* the FPGA image's system clock */
#define BOARD_UART 0x40004000u
#include "target/firmware/cmsdk_uart.h"
#include "target/firmware/systick.h"

/* What a host may do: all of memory, but the firmware's RAM read only, and
 * of its UART the data register not at all (a read takes the host's next
 * byte, a write puts one on its line) and the rest read only. */
static const struct uartmem_range ranges[] = {
    {0x00000000u, FIRMWARE_RAM - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {FIRMWARE_RAM, FIRMWARE_RAM_END - 1u, UARTMEM_AGENT_READ},
    {FIRMWARE_RAM_END, BOARD_UART - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {BOARD_UART + 4u, BOARD_UART + 0xFFFu, UARTMEM_AGENT_READ},
    {BOARD_UART + 0x1000u, 0xFFFFFFFFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
};

static inline void board_init(void)
{
    cmsdk_uart_init(BOARD_CORE_HZ);
    board_tick_init();
}
