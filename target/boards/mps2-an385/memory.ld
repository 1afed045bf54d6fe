/* The image at the reset vector in SSRAM1; the firmware's state and stack in
 * the first KiB of SSRAM2/3, the rest of which the tests use. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 2K
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 1K
}
