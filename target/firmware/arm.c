/* Cortex-M: the vector table and reset, for every ARM board. The fault
 * helper takes HardFault and BusFault (ARMv6-M and ARMv8-M Baseline have no
 * BusFault: its slot is reserved there and never taken). */
#include <stdint.h>

void firmware_start(void) __attribute__((noreturn));
void uartmem_cm_fault(void);
extern uint32_t __stack_top[];

#define SCB_SHCSR (*(volatile uint32_t *)0xE000ED24u)
#define SHCSR_BUSFAULTENA 0x20000u

void _start(void) __attribute__((noreturn));

void _start(void)
{
#if !defined(__ARM_ARCH_6M__) && !defined(__ARM_ARCH_8M_BASE__)
    /* Bus errors as BusFaults, so the agent's access faults are told apart
     * from any other; the helper takes both. */
    SCB_SHCSR |= SHCSR_BUSFAULTENA;
#endif
    firmware_start();
}

static void __attribute__((noreturn)) halt(void)
{
    for (;;) {
    }
}

typedef void (*vector)(void);
__attribute__((section(".vectors"), used)) static const vector vectors[16] = {
    (vector)(uintptr_t)__stack_top,
    _start,
    halt,             /* NMI */
    uartmem_cm_fault, /* HardFault */
    halt,             /* MemManage */
    uartmem_cm_fault, /* BusFault */
    halt,             /* UsageFault */
    halt,             /* SecureFault (ARMv8-M) */
    0,
    0,
    0,
    halt, /* SVCall */
    halt, /* DebugMonitor */
    0,
    halt, /* PendSV */
    halt, /* SysTick */
};
