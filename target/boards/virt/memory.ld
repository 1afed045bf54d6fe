/* QEMU's RISC-V virt machine, run with -bios none: the image at the start of
 * RAM, where the boot ROM jumps; the firmware's state and stack 1 MiB on, the
 * rest of RAM from there for the tests. */
MEMORY
{
    FLASH (rwx) : ORIGIN = 0x80000000, LENGTH = 2K
    RAM (rwx) : ORIGIN = 0x80100000, LENGTH = 1K
}
