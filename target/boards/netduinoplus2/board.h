/* netduinoplus2 (STM32F405, Cortex-M4): USART1 on PA9/PA10. Registers as
 * the part's reference manual lays them out. */
#define BOARD_CLOCK_HZ 16000000u /* the internal oscillator the part starts on */
/* QEMU's model runs the core at 168 MHz from reset, as if the PLL had been
 * set up, and its SysTick counts that; the USART's rate is not modelled.
 * The agent's gap is timed from the core's clock, so this image takes
 * QEMU's. A firmware on a real board that keeps the reset clock sets this to
 * BOARD_CLOCK_HZ (or sets up the PLL for 168 MHz first). */
#define BOARD_CORE_HZ 168000000u
#define BOARD_UART 0x40011000u
#define BOARD_UART_DATA (BOARD_UART + 0x04u)
#define USART_SR (*(volatile uint32_t *)(BOARD_UART + 0x00u))
#define USART_DR (*(volatile uint32_t *)BOARD_UART_DATA)
#define USART_BRR (*(volatile uint32_t *)(BOARD_UART + 0x08u))
#define USART_CR1 (*(volatile uint32_t *)(BOARD_UART + 0x0Cu))
#define SR_RXNE 0x20u
#define SR_TXE 0x80u
#define CR1_RE 0x0004u
#define CR1_TE 0x0008u
#define CR1_UE 0x2000u
#define RCC_AHB1ENR (*(volatile uint32_t *)0x40023830u)
#define RCC_APB2ENR (*(volatile uint32_t *)0x40023844u)
#define GPIOA_MODER (*(volatile uint32_t *)0x40020000u)
#define GPIOA_AFRH (*(volatile uint32_t *)0x40020024u)
#include "target/firmware/systick.h"

static inline void board_uart_init(void)
{
    RCC_AHB1ENR |= 1u;      /* port A */
    RCC_APB2ENR |= 1u << 4; /* USART1 */
    /* PA9 and PA10 to their alternate function 7, USART1. */
    GPIOA_MODER = (GPIOA_MODER & ~(0xFu << 18)) | (0xAu << 18);
    GPIOA_AFRH = (GPIOA_AFRH & ~(0xFFu << 4)) | (0x77u << 4);
    /* Oversampling by 16: the divider is clock / rate in 12.4 fixed point. */
    USART_BRR = (BOARD_CLOCK_HZ + 115200u / 2u) / 115200u;
    USART_CR1 = CR1_UE | CR1_TE | CR1_RE; /* 8N1 */
}

static inline int board_uart_receive(uint8_t *byte)
{
    if (!(USART_SR & SR_RXNE))
        return 0;
    *byte = (uint8_t)USART_DR;
    return 1;
}

static inline int board_uart_send(uint8_t byte)
{
    if (!(USART_SR & SR_TXE))
        return 0;
    USART_DR = byte;
    return 1;
}

/* What a host may do: all of memory, but the firmware's RAM read only, and
 * of its UART the data register not at all (a read takes the host's next
 * byte, a write puts one on its line) and the rest read only. */
static const struct uartmem_range ranges[] = {
    {0x00000000u, FIRMWARE_RAM - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {FIRMWARE_RAM, FIRMWARE_RAM_END - 1u, UARTMEM_AGENT_READ},
    {FIRMWARE_RAM_END, BOARD_UART_DATA - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {BOARD_UART_DATA + 4u, BOARD_UART + 0x3FFu, UARTMEM_AGENT_READ},
    {BOARD_UART + 0x400u, 0xFFFFFFFFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
};

static inline void board_init(void)
{
    board_uart_init();
    board_tick_init();
}
