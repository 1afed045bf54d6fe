/* Code and constants in the part's flash (@FLASH_ORIGIN@ here);
 * the firmware has no data or bss: its state lives on the stack. */
MEMORY
{
    FLASH (rx) : ORIGIN = @FLASH_ORIGIN@, LENGTH = 2K
}

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
    } > FLASH
    .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) } > FLASH
    ASSERT(SIZEOF(.data) == 0, "the firmware keeps its state on the stack")
    /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
