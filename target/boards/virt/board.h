/* virt (QEMU's RISC-V board, RV32 in machine mode): the NS16550A UART at
 * 0x10000000, and the tick from the CLINT's mtime, which counts at 10 MHz
 * there. Registers as the 16550's data sheet lays them out, one byte each. */
#define BOARD_UART 0x10000000u
#define BOARD_UART_HZ 3686400u /* QEMU's model paces nothing: any divisor works */
#define UART_REG(offset) (*(volatile uint8_t *)(uintptr_t)(BOARD_UART + (offset)))
#define UART_RBR UART_REG(0u) /* THR when written; DLL with LCR's DLAB */
#define UART_IER UART_REG(1u) /* DLM with DLAB */
#define UART_FCR UART_REG(2u)
#define UART_LCR UART_REG(3u)
#define UART_LSR UART_REG(5u)
#define LCR_DLAB 0x80u
#define LCR_8N1 0x03u
#define FCR_FIFO_CLEARED 0x07u
#define LSR_DATA_READY 0x01u
#define LSR_THR_EMPTY 0x20u

#define MTIME_LOW (*(volatile uint32_t *)0x0200BFF8u)
#define MTIME_PER_TICK (10000000u / 1000u)

static uint32_t next_tick;

static inline int board_uart_receive(uint8_t *byte)
{
    if (!(UART_LSR & LSR_DATA_READY))
        return 0;
    *byte = UART_RBR;
    return 1;
}

static inline int board_uart_send(uint8_t byte)
{
    if (!(UART_LSR & LSR_THR_EMPTY))
        return 0;
    UART_RBR = byte;
    return 1;
}

/* A millisecond of mtime since the last tick; one tick however long the turn
 * was, as SysTick's wrap flag gives on the ARM boards. */
static inline int board_ticked(void)
{
    const uint32_t now = MTIME_LOW;
    if (now - next_tick >= 0x80000000u)
        return 0; /* not yet: next_tick is ahead */
    next_tick = now + MTIME_PER_TICK;
    return 1;
}

static inline void board_init(void)
{
    const uint32_t divisor = BOARD_UART_HZ / (16u * 115200u);
    UART_IER = 0;
    UART_LCR = LCR_DLAB;
    UART_RBR = (uint8_t)divisor;
    UART_IER = (uint8_t)(divisor >> 8);
    UART_LCR = LCR_8N1;
    UART_FCR = FCR_FIFO_CLEARED; /* the 16-byte FIFOs on */
    next_tick = MTIME_LOW + MTIME_PER_TICK;
}

/* What a host may do: all of memory but the UART, whose every register has
 * a side effect on read or is the line itself, with the image and the
 * firmware's RAM read only. The boot ROM at 0x1000 reads; holes and what
 * lies past RAM (0x88000000 with QEMU's 128 MiB) fault, which the trap
 * helper turns into refusals. */
static const struct uartmem_range ranges[] = {
    {0x00000000u, BOARD_UART - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {BOARD_UART + 0x100u, FIRMWARE_IMAGE - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {FIRMWARE_IMAGE, FIRMWARE_RAM_END - 1u, UARTMEM_AGENT_READ},
    {FIRMWARE_RAM_END, 0xFFFFFFFFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
};