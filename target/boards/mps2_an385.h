/* mps2-an385 (Cortex-M3 on ARM's MPS2 FPGA board): the CMSDK APB UART0.
 * Registers as the CMSDK's technical reference manual lays them out. */
#define BOARD_CLOCK_HZ 25000000u /* the FPGA image's system clock */
#define BOARD_UART 0x40004000u
#define BOARD_UART_DATA (BOARD_UART + 0x00u)
#define UART_STATE (*(volatile uint32_t *)(BOARD_UART + 0x04u))
#define UART_CTRL (*(volatile uint32_t *)(BOARD_UART + 0x08u))
#define UART_BAUDDIV (*(volatile uint32_t *)(BOARD_UART + 0x10u))
#define UART_DATA (*(volatile uint32_t *)BOARD_UART_DATA)
#define STATE_TX_FULL 1u
#define STATE_RX_FULL 2u
#define CTRL_TX_ENABLE 1u
#define CTRL_RX_ENABLE 2u

static inline void board_uart_init(void)
{
    /* The divider is the clock over the rate, whole. No parity, one stop
     * bit and 8 bits are all this UART does. */
    UART_BAUDDIV = BOARD_CLOCK_HZ / 115200u;
    UART_CTRL = CTRL_TX_ENABLE | CTRL_RX_ENABLE;
}

static inline int board_uart_receive(uint8_t *byte)
{
    if (!(UART_STATE & STATE_RX_FULL))
        return 0;
    *byte = (uint8_t)UART_DATA;
    return 1;
}

static inline int board_uart_can_send(void)
{
    return !(UART_STATE & STATE_TX_FULL);
}

static inline void board_uart_put(uint8_t byte)
{
    UART_DATA = byte;
}
