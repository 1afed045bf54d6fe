/* RV32 in machine mode: the entry, for every RISC-V board. The stack at the
 * top of the firmware's RAM, the agent's trap helper as the trap vector,
 * and no interrupts: the firmware polls. */
    .section .text.start, "ax"
    .option arch, +zicsr
    .global _start
    .type _start, %function
_start:
    la      sp, __stack_top
    la      t0, uartmem_rv_trap
    csrw    mtvec, t0
    csrw    mie, zero
    j       firmware_start
    .size _start, . - _start
