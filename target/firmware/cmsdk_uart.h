/* ARM's CMSDK APB UART (the MPS2 boards), at BOARD_UART. Registers as the
 * CMSDK's technical reference manual lays them out. No parity, one stop
 * bit and 8 bits are all it does. */
#define UART_DATA (*(volatile uint32_t *)(BOARD_UART + 0x00u))
#define UART_STATE (*(volatile uint32_t *)(BOARD_UART + 0x04u))
#define UART_CTRL (*(volatile uint32_t *)(BOARD_UART + 0x08u))
#define UART_BAUDDIV (*(volatile uint32_t *)(BOARD_UART + 0x10u))
#define STATE_TX_FULL 1u
#define STATE_RX_FULL 2u
#define CTRL_TX_ENABLE 1u
#define CTRL_RX_ENABLE 2u

static inline void cmsdk_uart_init(uint32_t clock_hz)
{
    UART_BAUDDIV = clock_hz / 115200u; /* the clock over the rate, whole */
    UART_CTRL = CTRL_TX_ENABLE | CTRL_RX_ENABLE;
}

static inline int board_uart_receive(uint8_t *byte)
{
    if (!(UART_STATE & STATE_RX_FULL))
        return 0;
    *byte = (uint8_t)UART_DATA;
    return 1;
}

static inline int board_uart_send(uint8_t byte)
{
    if (UART_STATE & STATE_TX_FULL)
        return 0;
    UART_DATA = byte;
    return 1;
}
