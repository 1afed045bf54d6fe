/* The tick from SysTick (every Cortex-M with one), polled: no interrupt.
 * BOARD_CORE_HZ is the clock the core runs at when the loop runs. */
#define SYST_CSR (*(volatile uint32_t *)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t *)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t *)0xE000E018u)
#define SYST_ENABLE 1u
#define SYST_CPU_CLOCK 4u
#define SYST_COUNTFLAG 0x10000u

static inline void board_tick_init(void)
{
    SYST_RVR = BOARD_CORE_HZ / 1000u - 1u;
    SYST_CVR = 0;
    SYST_CSR = SYST_ENABLE | SYST_CPU_CLOCK;
}

/* The counter's wrap flag, which reading clears. */
static inline int board_ticked(void)
{
    return (SYST_CSR & SYST_COUNTFLAG) != 0;
}
