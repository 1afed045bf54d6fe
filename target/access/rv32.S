/* The agent's accesses on RV32 in machine mode, and a trap helper that
 * makes an access fault inside one of them a refusal instead of a dead
 * board.
 *
 * uartmem_rv_trap is the trap vector (mtvec, direct mode; it is 4-byte
 * aligned). When the trap is a load or store access fault (mcause 5 or 7)
 * at the agent's own load or store, it resumes after the access with the
 * function's result 1: the read is refused, the write dropped. Any other
 * trap, interrupts included, goes on to uartmem_rv_trap_next with every
 * register, the stack and mepc as they were: define that as your trap
 * handler (a weak one that stops here is the default), or jump to
 * uartmem_rv_trap (j, not call) as the first instruction of your own vector
 * and name the rest uartmem_rv_trap_next. It uses 16 bytes below the
 * interrupted sp for two registers of its own. Stores fault precisely on
 * RISC-V, so no barrier is needed for the window. */
    .text
    /* The CSR instructions, whether or not -march names Zicsr. */
    .option arch, +zicsr

/* int uartmem_agent_load(uint32_t address, uint32_t *word) */
    .global uartmem_agent_load
    .type uartmem_agent_load, %function
uartmem_agent_load:
    mv      a2, a0
    li      a0, 0
uartmem_rv_load_at:
    lw      a3, 0(a2)           # a fault here resumes below with a0 = 1
uartmem_rv_load_end:
    bnez    a0, 1f
    sw      a3, 0(a1)
1:  ret
    .size uartmem_agent_load, . - uartmem_agent_load

/* int uartmem_agent_store(uint32_t address, uint32_t word) */
    .global uartmem_agent_store
    .type uartmem_agent_store, %function
uartmem_agent_store:
    mv      a2, a0
    li      a0, 0
uartmem_rv_store_at:
    sw      a1, 0(a2)           # a fault here resumes below with a0 = 1
uartmem_rv_store_end:
    ret
    .size uartmem_agent_store, . - uartmem_agent_store

/* The trap handler: see above. */
    .global uartmem_rv_trap
    .type uartmem_rv_trap, %function
    .balign 4
uartmem_rv_trap:
    addi    sp, sp, -16
    sw      t0, 0(sp)
    sw      t1, 4(sp)
    csrr    t0, mcause
    addi    t0, t0, -5          # 5 load access fault, 7 store access fault
    beqz    t0, 1f
    addi    t0, t0, -2
    bnez    t0, 3f
    csrr    t0, mepc
    la      t1, uartmem_rv_store_at
    bne     t0, t1, 3f
    la      t1, uartmem_rv_store_end
    j       2f
1:  csrr    t0, mepc
    la      t1, uartmem_rv_load_at
    bne     t0, t1, 3f
    la      t1, uartmem_rv_load_end
2:  csrw    mepc, t1            # resume after the access ...
    li      a0, 1               # ... which gives 1
    lw      t1, 4(sp)
    lw      t0, 0(sp)
    addi    sp, sp, 16
    mret
3:  lw      t1, 4(sp)
    lw      t0, 0(sp)
    addi    sp, sp, 16
    j       uartmem_rv_trap_next
    .size uartmem_rv_trap, . - uartmem_rv_trap

    .weak uartmem_rv_trap_next
    .type uartmem_rv_trap_next, %function
uartmem_rv_trap_next:
    j       uartmem_rv_trap_next
    .size uartmem_rv_trap_next, . - uartmem_rv_trap_next
