/* mps2-an505 (Cortex-M33 with TrustZone on ARM's MPS2+ FPGA board), run
 * Secure: the CMSDK APB UART0 through its Secure alias. With the SAU off as
 * at reset, all of memory is Secure, so both aliases of everything answer. */
#define BOARD_CORE_HZ 20000000u /* the FPGA image's system clock */
#define BOARD_UART 0x50200000u
#define BOARD_UART_NS 0x40200000u /* the same UART's Non-secure alias */
#include "target/firmware/cmsdk_uart.h"
#include "target/firmware/systick.h"

/* What a host may do: all of memory, but the firmware's RAM read only, and
 * of its UART (through either alias) the data register not at all (a read
 * takes the host's next byte, a write puts one on its line) and the rest
 * read only. */
static const struct uartmem_range ranges[] = {
    {0x00000000u, FIRMWARE_RAM - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {FIRMWARE_RAM, FIRMWARE_RAM_END - 1u, UARTMEM_AGENT_READ},
    {FIRMWARE_RAM_END, BOARD_UART_NS - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {BOARD_UART_NS + 4u, BOARD_UART_NS + 0xFFFu, UARTMEM_AGENT_READ},
    {BOARD_UART_NS + 0x1000u, BOARD_UART - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {BOARD_UART + 4u, BOARD_UART + 0xFFFu, UARTMEM_AGENT_READ},
    {BOARD_UART + 0x1000u, 0xFFFFFFFFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
};

static inline void board_init(void)
{
    cmsdk_uart_init(BOARD_CORE_HZ);
    board_tick_init();
}
