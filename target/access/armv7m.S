/* The agent's accesses on ARMv7-M and ARMv8-M Mainline (Cortex-M3, M4, M7,
 * M33, M55), and the fault helper that makes a fault inside one of them a
 * refusal instead of a dead board.
 *
 * uartmem_cm_fault goes in the vector table's HardFault and BusFault slots
 * (BusFault only once SHCSR.BUSFAULTENA is set; otherwise a bus error
 * arrives as a HardFault, which it handles the same way). When the faulting
 * instruction is the agent's load or store, it clears the fault's status,
 * makes the access return nonzero and resumes there. Any other fault goes
 * on, with every register and the stack as the hardware left them, to
 * uartmem_cm_fault_next: a firmware with fault handlers of its own defines
 * that as its handler (a weak one that stops here is the default), or calls
 * uartmem_cm_fault first thing from its own handler's entry by branching to
 * it (b uartmem_cm_fault, not bl), with uartmem_cm_fault_next as its body.
 *
 * Stores. On M3 and M4 a store to a bus that errors is normally an
 * imprecise BusFault: the write buffer lets the core run on, and the fault
 * comes some instructions later. There the store turns the buffer off for
 * its one access (ACTLR.DISDEFWBUF, told apart by CPUID's part number), so
 * the fault is precise and lands on the store itself. M7, M33 and M55 have
 * no such bit (their ACTLR means other things): a store's fault may be
 * imprecise there, and the DSB behind the store is what keeps it inside the
 * helper's window, since the barrier doesn't complete before the store has
 * had its answer. The helper takes the whole window from the store to the
 * end of its barrier as the agent's. */
    .syntax unified
    .thumb
    .text

    .equ ACTLR, 0xE000E008
    .equ DISDEFWBUF, 2
    .equ CPUID, 0xE000ED00
    .equ PARTNO_M3, 0xC23
    .equ PARTNO_M4, 0xC24
    .equ CFSR, 0xE000ED28
    .equ HFSR, 0xE000ED2C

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
    cbnz    r0, 1f
    str     r2, [r1]
1:  bx      lr
    .size uartmem_agent_load, . - uartmem_agent_load

/* int uartmem_agent_store(uint32_t address, uint32_t word) */
    .global uartmem_agent_store
    .type uartmem_agent_store, %function
    .thumb_func
uartmem_agent_store:
    push    {r4, lr}
    mov     r3, r0
    ldr     r2, =CPUID
    ldr     r0, [r2]
    ubfx    r0, r0, #4, #12     @ the part number
    sub     r0, r0, #PARTNO_M3
    cmp     r0, #PARTNO_M4 - PARTNO_M3
    ite     ls                  @ M3 or M4: r2 the ACTLR to change, else none
    ldrls   r2, =ACTLR
    movhi   r2, #0
    cbz     r2, 1f
    ldr     r4, [r2]
    orr     r0, r4, #DISDEFWBUF
    str     r0, [r2]
    dsb
    isb
1:  movs    r0, #0
uartmem_cm_store_at:
    str     r1, [r3]            @ a fault from here to the barrier's end resumes below
    dsb
    isb
uartmem_cm_store_end:
    cbz     r2, 2f
    str     r4, [r2]            @ the write buffer as the firmware had it
    dsb
    isb
2:  pop     {r4, pc}
    .size uartmem_agent_store, . - uartmem_agent_store

/* The fault handler: see above. */
    .global uartmem_cm_fault
    .type uartmem_cm_fault, %function
    .thumb_func
uartmem_cm_fault:
    tst     lr, #4              @ which stack holds the frame
    ite     eq
    mrseq   r0, msp
    mrsne   r0, psp
    ldr     r1, [r0, #24]       @ the faulting instruction's address
    ldr     r2, =uartmem_cm_load_at
    bic     r2, r2, #1
    cmp     r1, r2
    beq     2f
    ldr     r2, =uartmem_cm_store_at
    bic     r2, r2, #1
    cmp     r1, r2
    blo     3f
    ldr     r3, =uartmem_cm_store_end
    bic     r3, r3, #1
    cmp     r1, r3
    bhi     3f
    b       4f
2:  ldr     r3, =uartmem_cm_load_end
    bic     r3, r3, #1
4:  str     r3, [r0, #24]       @ resume after the access ...
    movs    r1, #1
    str     r1, [r0, #0]        @ ... which gives 1
    ldr     r2, =CFSR           @ the bus fault's status, and HardFault's FORCED
    ldr     r1, [r2]
    and     r1, r1, #0xFF00
    str     r1, [r2]
    ldr     r2, =HFSR
    mov     r1, #0x40000000
    str     r1, [r2]
    bx      lr
3:  b       uartmem_cm_fault_next
    .size uartmem_cm_fault, . - uartmem_cm_fault

    .weak uartmem_cm_fault_next
    .type uartmem_cm_fault_next, %function
    .thumb_func
uartmem_cm_fault_next:
    b       uartmem_cm_fault_next
    .size uartmem_cm_fault_next, . - uartmem_cm_fault_next

    .ltorg
