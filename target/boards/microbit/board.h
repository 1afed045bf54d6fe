/* microbit (BBC micro:bit, Nordic nRF51822, Cortex-M0): its UART on the
 * edge connector's USB bridge pins, and the tick from TIMER0, since the
 * nRF51 has no SysTick. Registers as the nRF51 reference manual lays them
 * out: tasks are started by writing 1, events are set by the hardware and
 * cleared by writing 0. */
#define BOARD_CORE_HZ 16000000u /* HFCLK */
#define BOARD_UART 0x40002000u
#define BOARD_UART_RXD (BOARD_UART + 0x518u)
#define BOARD_UART_TXD (BOARD_UART + 0x51Cu)
#define REG(address) (*(volatile uint32_t *)(address))
#define UART_STARTRX REG(BOARD_UART + 0x000u)
#define UART_STARTTX REG(BOARD_UART + 0x008u)
#define UART_RXDRDY REG(BOARD_UART + 0x108u)
#define UART_TXDRDY REG(BOARD_UART + 0x11Cu)
#define UART_ENABLE REG(BOARD_UART + 0x500u)
#define UART_PSELTXD REG(BOARD_UART + 0x50Cu)
#define UART_PSELRXD REG(BOARD_UART + 0x514u)
#define UART_RXD REG(BOARD_UART_RXD)
#define UART_TXD REG(BOARD_UART_TXD)
#define UART_BAUDRATE REG(BOARD_UART + 0x524u)
#define UART_ENABLED 4u
#define UART_BAUD_115200 0x01D7E000u
#define MICROBIT_TX_PIN 24u
#define MICROBIT_RX_PIN 25u

#define BOARD_TIMER 0x40008000u
#define TIMER_START REG(BOARD_TIMER + 0x000u)
#define TIMER_COMPARE0 REG(BOARD_TIMER + 0x140u)
#define TIMER_SHORTS REG(BOARD_TIMER + 0x200u)
#define TIMER_MODE REG(BOARD_TIMER + 0x504u)
#define TIMER_BITMODE REG(BOARD_TIMER + 0x508u)
#define TIMER_PRESCALER REG(BOARD_TIMER + 0x510u)
#define TIMER_CC0 REG(BOARD_TIMER + 0x540u)
#define SHORTS_COMPARE0_CLEAR 1u
#define BITMODE_32 3u
#define PRESCALE_1MHZ 4u /* 16 MHz / 2^4 */

/* Whether TXD holds a byte that hasn't gone yet: TXDRDY says when it has. */
static uint8_t tx_busy;

static inline int board_uart_receive(uint8_t *byte)
{
    if (!UART_RXDRDY)
        return 0;
    UART_RXDRDY = 0; /* before the read, so a byte behind it sets it again */
    *byte = (uint8_t)UART_RXD;
    return 1;
}

static inline int board_uart_send(uint8_t byte)
{
    if (tx_busy && !UART_TXDRDY)
        return 0;
    UART_TXDRDY = 0;
    UART_TXD = byte;
    tx_busy = 1;
    return 1;
}

/* The timer's compare event, once a millisecond, cleared as it is seen. */
static inline int board_ticked(void)
{
    if (!TIMER_COMPARE0)
        return 0;
    TIMER_COMPARE0 = 0;
    return 1;
}

static inline void board_init(void)
{
    UART_PSELTXD = MICROBIT_TX_PIN;
    UART_PSELRXD = MICROBIT_RX_PIN;
    UART_BAUDRATE = UART_BAUD_115200;
    UART_ENABLE = UART_ENABLED;
    UART_STARTTX = 1;
    UART_STARTRX = 1;
    TIMER_MODE = 0; /* a timer, not a counter */
    TIMER_BITMODE = BITMODE_32;
    TIMER_PRESCALER = PRESCALE_1MHZ;
    TIMER_CC0 = 1000u;
    TIMER_SHORTS = SHORTS_COMPARE0_CLEAR;
    TIMER_START = 1;
}

/* What a host may do: all of memory, but the firmware's RAM read only, and
 * of its UART both data registers not at all (reading RXD takes the host's
 * next byte, writing TXD puts one on its line) and the rest read only
 * (writing a task or an event would stop or confuse the agent's UART). */
static const struct uartmem_range ranges[] = {
    {0x00000000u, FIRMWARE_RAM - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {FIRMWARE_RAM, FIRMWARE_RAM_END - 1u, UARTMEM_AGENT_READ},
    {FIRMWARE_RAM_END, BOARD_UART - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {BOARD_UART, BOARD_UART_RXD - 1u, UARTMEM_AGENT_READ},
    {BOARD_UART_TXD + 4u, BOARD_UART + 0xFFFu, UARTMEM_AGENT_READ},
    {BOARD_UART + 0x1000u, 0xFFFFFFFFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
};