/* The agent's accesses on ARMv6-M and ARMv8-M Baseline (Cortex-M0, M0+,
 * M23), and a HardFault-only fault helper: these cores have no BusFault and
 * no fault status registers, and every bus error is a precise HardFault.
 *
 * uartmem_cm_fault goes in the vector table's HardFault slot. When the
 * faulting instruction is the agent's load or store, it makes the access
 * return nonzero and resumes after it: the read is refused, the write
 * dropped. Any other fault goes on to uartmem_cm_fault_next with the stack
 * and r4-r11, lr as the hardware left them (r0-r3 are in the frame): define
 * that as your HardFault handler (a weak one that stops here is the
 * default), or branch to uartmem_cm_fault (b, not bl) as the first
 * instruction of your own and name the rest uartmem_cm_fault_next. Only the
 * Thumb instructions of ARMv6-M here, so that M0 and M23 alike assemble it. */
    .syntax unified
    .thumb
    .text

/* int uartmem_agent_load(uint32_t address, uint32_t *word) */
    .global uartmem_agent_load
    .type uartmem_agent_load, %function
    .thumb_func
uartmem_agent_load:
    mov     r3, r0
    movs    r0, #0
uartmem_cm_load_at:
    ldr     r2, [r3]            @ a fault here resumes below with r0 = 1
uartmem_cm_load_end:
    cmp     r0, #0
    bne     1f
    str     r2, [r1]
1:  bx      lr
    .size uartmem_agent_load, . - uartmem_agent_load

/* int uartmem_agent_store(uint32_t address, uint32_t word) */
    .global uartmem_agent_store
    .type uartmem_agent_store, %function
    .thumb_func
uartmem_agent_store:
    mov     r3, r0
    movs    r0, #0
uartmem_cm_store_at:
    str     r1, [r3]            @ a fault here resumes below with r0 = 1
    dsb
uartmem_cm_store_end:
    bx      lr
    .size uartmem_agent_store, . - uartmem_agent_store

/* The fault handler: see above. */
    .global uartmem_cm_fault
    .type uartmem_cm_fault, %function
    .thumb_func
uartmem_cm_fault:
    movs    r0, #4              @ which stack holds the frame
    mov     r1, lr
    tst     r0, r1
    bne     1f
    mrs     r0, msp
    b       2f
1:  mrs     r0, psp
2:  ldr     r1, [r0, #24]       @ the faulting instruction's address
    ldr     r2, =uartmem_cm_load_at
    movs    r3, #1
    bics    r2, r3
    cmp     r1, r2
    beq     3f
    ldr     r2, =uartmem_cm_store_at
    bics    r2, r3
    cmp     r1, r2
    bne     5f
    ldr     r2, =uartmem_cm_store_end
    b       4f
3:  ldr     r2, =uartmem_cm_load_end
4:  bics    r2, r3
    str     r2, [r0, #24]       @ resume after the access ...
    str     r3, [r0, #0]        @ ... which gives 1
    bx      lr
5:  ldr     r0, =uartmem_cm_fault_next
    bx      r0
    .size uartmem_cm_fault, . - uartmem_cm_fault

    .weak uartmem_cm_fault_next
    .type uartmem_cm_fault_next, %function
    .thumb_func
uartmem_cm_fault_next:
    b       uartmem_cm_fault_next
    .size uartmem_cm_fault_next, . - uartmem_cm_fault_next

    .ltorg
