/* lm3s6965evb (TI Stellaris LM3S6965, Cortex-M3): UART0, an ARM PL011, on
 * PA0/PA1. Registers as the PL011's technical reference manual and the
 * part's data sheet lay them out. */
#define BOARD_CORE_HZ 12000000u /* the internal oscillator the part starts on */
#define BOARD_UART 0x4000C000u
#define BOARD_UART_DATA (BOARD_UART + 0x000u)
#define UART_DR (*(volatile uint32_t *)BOARD_UART_DATA)
#define UART_FR (*(volatile uint32_t *)(BOARD_UART + 0x018u))
#define UART_IBRD (*(volatile uint32_t *)(BOARD_UART + 0x024u))
#define UART_FBRD (*(volatile uint32_t *)(BOARD_UART + 0x028u))
#define UART_LCRH (*(volatile uint32_t *)(BOARD_UART + 0x02Cu))
#define UART_CR (*(volatile uint32_t *)(BOARD_UART + 0x030u))
#define FR_RXFE 0x10u
#define FR_TXFF 0x20u
#define LCRH_FEN 0x10u
#define LCRH_WLEN8 0x60u
#define CR_UARTEN 0x001u
#define CR_TXE 0x100u
#define CR_RXE 0x200u
#define SYSCTL_RCGC1 (*(volatile uint32_t *)0x400FE104u)
#define SYSCTL_RCGC2 (*(volatile uint32_t *)0x400FE108u)
#define GPIOA_AFSEL (*(volatile uint32_t *)0x40004420u)
#define GPIOA_DEN (*(volatile uint32_t *)0x4000451Cu)
#include "target/firmware/systick.h"

static inline void board_uart_init(void)
{
    /* Clocks to UART0 and port A, whose pins 0 and 1 carry it. */
    SYSCTL_RCGC1 |= 1u;
    SYSCTL_RCGC2 |= 1u;
    GPIOA_AFSEL |= 3u;
    GPIOA_DEN |= 3u;
    UART_CR = 0;
    /* Divider clock / (16 * rate) in 16.6 fixed point, rounded. */
    {
        const uint32_t sixtyfourths = (BOARD_CORE_HZ * 4u + 115200u / 2u) / 115200u;
        UART_IBRD = sixtyfourths >> 6;
        UART_FBRD = sixtyfourths & 63u;
    }
    UART_LCRH = LCRH_WLEN8 | LCRH_FEN; /* 8N1, with the 16-byte FIFOs */
    UART_CR = CR_UARTEN | CR_TXE | CR_RXE;
}

static inline int board_uart_receive(uint8_t *byte)
{
    if (UART_FR & FR_RXFE)
        return 0;
    *byte = (uint8_t)UART_DR;
    return 1;
}

static inline int board_uart_send(uint8_t byte)
{
    if (UART_FR & FR_TXFF)
        return 0;
    UART_DR = byte;
    return 1;
}

/* What a host may do: all of memory, but the firmware's RAM read only, and
 * of its UART the data register not at all (a read takes the host's next
 * byte, a write puts one on its line) and the rest read only. */
static const struct uartmem_range ranges[] = {
    {0x00000000u, FIRMWARE_RAM - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {FIRMWARE_RAM, FIRMWARE_RAM_END - 1u, UARTMEM_AGENT_READ},
    {FIRMWARE_RAM_END, BOARD_UART_DATA - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {BOARD_UART_DATA + 4u, BOARD_UART + 0xFFFu, UARTMEM_AGENT_READ},
    {BOARD_UART + 0x1000u, 0xFFFFFFFFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
};

static inline void board_init(void)
{
    board_uart_init();
    board_tick_init();
}
