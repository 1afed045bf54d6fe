/* All in RAM, each section loaded where it runs: the tests decode the
 * image's initial values at the variables' own addresses. */
MEMORY
{
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}
ENTRY(Reset_Handler)
SECTIONS
{
    .text : { *(.text*) *(.rodata*) } > RAM
    .data : { *(.data*) *(.bss*) *(COMMON) } > RAM
}
