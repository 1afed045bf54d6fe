/* Every board's image: code and constants in its FLASH, state and stack in
 * its RAM, both from the board's memory.ld (on the library path). FLASH is
 * 2 KiB there, so an image that grows past that fails to link. */
INCLUDE memory.ld
ENTRY(_start)

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.rodata .rodata.* .srodata .srodata.*)
        . = ALIGN(4);
    } > FLASH
    .data : {
        __data = .;
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : {
        __bss = .;
        *(.bss .bss.* .sbss .sbss.*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM
    __image = ORIGIN(FLASH);
    __agent_ram = ORIGIN(RAM);
    __agent_ram_end = ORIGIN(RAM) + LENGTH(RAM);
    __stack_top = __agent_ram_end;
    /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
