/* The Secure image: at 0x10000000, SSRAM1's Secure alias, where the core's
 * Secure vector table is at reset; the firmware's state and stack in the
 * first KiB of SSRAM2 through its Secure alias, the rest of which the tests
 * use. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x10000000, LENGTH = 2K
    RAM (rwx) : ORIGIN = 0x38000000, LENGTH = 1K
}
