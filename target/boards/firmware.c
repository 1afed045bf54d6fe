/* A minimal firmware around the agent, the same for each board: the vector
 * table, reset, the board's UART, and one polling loop. The board's header
 * (UARTMEM_BOARD) gives the UART and its clock. Nothing lives outside the
 * one state struct, so there is no .data or .bss to set up. */
#include <stddef.h>
#include <stdint.h>

#include "target/agent.h"
#include UARTMEM_BOARD

#define SYST_CSR (*(volatile uint32_t *)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t *)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t *)0xE000E018u)
#define SYST_ENABLE 1u
#define SYST_CPU_CLOCK 4u
#define SYST_COUNTFLAG 0x10000u
#ifndef BOARD_CORE_HZ
#define BOARD_CORE_HZ BOARD_CLOCK_HZ
#endif
#define CYCLES_PER_TICK (BOARD_CORE_HZ / 1000u)
#define SCB_SHCSR (*(volatile uint32_t *)0xE000ED24u)
#define SHCSR_BUSFAULTENA 0x20000u

/* The firmware's state and its stack: the first KiB of SRAM, which all
 * three boards have at the same place, away from where hosts put their
 * data. The state sits at its start, where a debugger finds it. */
#define STACK_BOTTOM 0x20000000u
#define STACK_TOP 0x20000400u
#define STATE_ADDRESS STACK_BOTTOM

void uartmem_cm_fault(void);

/* What a host may do: everything but the agent's own UART data register,
 * whose read would take the host's next byte and whose write would put a
 * byte on the host's line, and the agent's stack, which it may read. */
static const struct uartmem_range ranges[] = {
    {0x00000000u, STACK_BOTTOM - 1u,
     UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {STACK_BOTTOM, STACK_TOP - 1u,
     UARTMEM_AGENT_READ},
    {STACK_TOP, BOARD_UART_DATA - 1u,
     UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {BOARD_UART_DATA + 4u, 0xFFFFFFFFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
};

/* Bytes that came while a reply went out: a UART with a one-byte receive
 * buffer would lose them otherwise when a host keeps requests in flight. */
#define PENDING 32u
struct firmware {
    struct uartmem_agent agent;
    uint32_t head;
    uint32_t count;
    uint8_t pending[PENDING];
};

static void hold_arrival(struct firmware *fw)
{
    uint8_t byte;
    if (fw->count < PENDING && board_uart_receive(&byte)) {
        fw->pending[(fw->head + fw->count) % PENDING] = byte;
        ++fw->count;
    }
}

static void send(void *context, const uint8_t *bytes, size_t count)
{
    struct firmware *fw = context;
    size_t i;
    for (i = 0; i < count; ++i) {
        while (!board_uart_can_send())
            hold_arrival(fw);
        board_uart_put(bytes[i]);
    }
}

static void __attribute__((noreturn)) run(void)
{
    struct firmware *const fw = (struct firmware *)STATE_ADDRESS;
    fw->head = 0;
    fw->count = 0;
    uartmem_agent_init(&fw->agent, send, fw, ranges, sizeof ranges / sizeof ranges[0]);
    for (;;) {
        /* The counter's wrap flag, read once a turn (reading clears it): a
         * turn longer than a tick counts one, so the gap only ever grows.
         * Under an emulator whose CPU thread waits for the host, that keeps
         * the gap to the time the firmware ran. */
        if (SYST_CSR & SYST_COUNTFLAG)
            uartmem_agent_tick(&fw->agent);
        uint8_t byte;
        if (fw->count != 0) {
            byte = fw->pending[fw->head];
            fw->head = (fw->head + 1u) % PENDING;
            --fw->count;
            uartmem_agent_receive(&fw->agent, byte);
        } else if (board_uart_receive(&byte)) {
            uartmem_agent_receive(&fw->agent, byte);
        }
    }
}

static void __attribute__((noreturn)) reset(void)
{
    /* Bus errors as BusFaults, so the agent's access faults are told apart
     * from any other; the helper takes both. */
    SCB_SHCSR |= SHCSR_BUSFAULTENA;
    board_uart_init();
    /* The tick from the core's clock, polled: no interrupt. */
    SYST_RVR = CYCLES_PER_TICK - 1u;
    SYST_CVR = 0;
    SYST_CSR = SYST_ENABLE | SYST_CPU_CLOCK;
    run();
}

typedef char StateFitsBelowTheStack[sizeof(struct firmware) <= 128 ? 1 : -1];

static void __attribute__((noreturn)) halt(void)
{
    for (;;) {
    }
}

typedef void (*vector)(void);
__attribute__((section(".vectors"), used)) static const vector vectors[16] = {
    (vector)STACK_TOP,
    reset,
    halt,             /* NMI */
    uartmem_cm_fault, /* HardFault */
    halt,             /* MemManage */
    uartmem_cm_fault, /* BusFault */
    halt,             /* UsageFault */
    0, 0, 0, 0,
    halt, /* SVCall */
    halt, /* DebugMonitor */
    0,
    halt, /* PendSV */
    halt, /* SysTick */
};
