/* An example firmware with the uartmem agent in it, for QEMU's mps2-an385
 * (Cortex-M3, ARM's CMSDK UART0): copy this folder (main.c, mps2-an385.ld,
 * CMakeLists.txt) to start your own. Its main loop does some work a host
 * can watch and change: a counter, a struct of settings, an array of
 * readings and a state. The agent shares the loop with it; SysTick's
 * interrupt keeps the milliseconds it is timed by.
 *
 *   qemu-system-arm -M mps2-an385 -nographic -monitor none -serial pty \
 *       -kernel uartmem-example-mps2-an385.elf
 *   uartmem -p pts/N --elf uartmem-example-mps2-an385.elf read counter */
#include <stdint.h>

#include "target/agent.h"

/* What the firmware does, for a host to see. */
enum run_state { STATE_IDLE, STATE_RUNNING, STATE_STOPPED };

struct config {
    uint8_t mode;       /* 0: readings stay, 1: they follow the counter */
    int16_t gain;       /* added to each reading */
    float scale;        /* what a reading is in volts, for whoever reads it */
    uint32_t period_ms; /* how often the readings change */
    char name[8];
};

struct sensor {
    uint16_t id;
    uint8_t status; /* 1 once it has a reading */
    int32_t value;
};

volatile uint32_t counter; /* one more each turn of the main loop */
volatile enum run_state state = STATE_RUNNING;
struct config config = {1, -3, 0.001f, 100, "example"};
struct sensor sensors[4] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};

static volatile uint32_t milliseconds;
static struct uartmem_agent agent;

/* The board's UART0 (CMSDK APB UART). */
#define UART0 0x40004000u
#define UART0_DATA (*(volatile uint32_t *)(UART0 + 0x00u))
#define UART0_STATE (*(volatile uint32_t *)(UART0 + 0x04u))
#define UART0_CTRL (*(volatile uint32_t *)(UART0 + 0x08u))
#define UART0_BAUDDIV (*(volatile uint32_t *)(UART0 + 0x10u))
#define CORE_HZ 25000000u

#define SYST_CSR (*(volatile uint32_t *)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t *)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t *)0xE000E018u)
#define SCB_SHCSR (*(volatile uint32_t *)0xE000ED24u)

/* What the host may touch: everything but UART0's data register (a read
 * would take the host's next byte, a write put one on its line); the rest
 * of UART0 read only, so a stray write can't cut the line. */
static const struct uartmem_range ranges[] = {
    {0x00000000u, UART0 - 1u, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
    {UART0 + 4u, UART0 + 0xFFFu, UARTMEM_AGENT_READ},
    {UART0 + 0x1000u, 0xFFFFFFFFu, UARTMEM_AGENT_READ | UARTMEM_AGENT_WRITE},
};

int uartmem_port_receive(uint8_t *byte)
{
    if (!(UART0_STATE & 2u)) /* RX full */
        return 0;
    *byte = (uint8_t)UART0_DATA;
    return 1;
}

int uartmem_port_send(uint8_t byte)
{
    if (UART0_STATE & 1u) /* TX full */
        return 0;
    UART0_DATA = byte;
    return 1;
}

void SysTick_Handler(void)
{
    milliseconds = milliseconds + 1u;
}

static void update_sensors(void)
{
    unsigned i;
    for (i = 0; i < sizeof sensors / sizeof sensors[0]; ++i) {
        if (config.mode == 1u)
            sensors[i].value = (int32_t)(counter % 1000u) * (int32_t)(i + 1u) + config.gain;
        sensors[i].status = 1;
    }
}

int main(void)
{
    uint32_t last_update = 0;
    UART0_BAUDDIV = CORE_HZ / 115200u;
    UART0_CTRL = 3u; /* TX and RX on */
    SYST_RVR = CORE_HZ / 1000u - 1u;
    SYST_CVR = 0;
    SYST_CSR = 7u;         /* the core's clock, its interrupt, on */
    SCB_SHCSR |= 0x20000u; /* bus errors as BusFaults, which the agent's helper takes */
    uartmem_agent_init(&agent, ranges, sizeof ranges / sizeof ranges[0]);
    for (;;) {
        const uint32_t now = milliseconds;
        uartmem_agent_time(&agent, now);
        uartmem_agent_poll(&agent);
        if (state == STATE_RUNNING) {
            counter = counter + 1u;
            if (now - last_update >= config.period_ms) {
                last_update = now;
                update_sensors();
            }
        }
    }
}

/* Reset: data copied in, bss cleared, then main. */
extern uint32_t __data_start[], __data_end[], __data_load[], __bss_start[], __bss_end[];
extern uint32_t __stack_top[];

void Reset_Handler(void)
{
    uint32_t *to = __data_start;
    const uint32_t *from = __data_load;
    while (to < __data_end)
        *to++ = *from++;
    for (to = __bss_start; to < __bss_end; ++to)
        *to = 0;
    (void)main();
    for (;;) {
    }
}

static void Default_Handler(void)
{
    for (;;) {
    }
}

/* The agent's fault helper (target/access/armv7m.S) takes HardFault and
 * BusFault: a host's read of an address that faults is refused, and any
 * other fault goes on to uartmem_cm_fault_next (define it to have your own). */
void uartmem_cm_fault(void);

typedef void (*vector)(void);
__attribute__((section(".vectors"), used)) static const vector vectors[16] = {
    (vector)(uintptr_t)__stack_top,
    Reset_Handler,
    Default_Handler,  /* NMI */
    uartmem_cm_fault, /* HardFault */
    Default_Handler,  /* MemManage */
    uartmem_cm_fault, /* BusFault */
    Default_Handler,  /* UsageFault */
    0,
    0,
    0,
    0,
    Default_Handler, /* SVCall */
    Default_Handler, /* DebugMonitor */
    0,
    Default_Handler, /* PendSV */
    SysTick_Handler,
};
