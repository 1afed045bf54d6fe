/* A small firmware image for the image readers' tests: code and constants
 * in flash, initialised data that the startup code copies from flash to
 * RAM, zeroed data, and a calibration block past a gap in flash. The
 * values are known so a test can find them. */
#include <stdint.h>

uint32_t counter = 0x00001234;
uint32_t table[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
static uint32_t shared = 0x5A5A0001; /* second.c has one of this name too */
uint16_t narrow = 0xBEEF;            /* last, so the data ends inside a word */
uint32_t zeroed;

__attribute__((section(".calib"), used)) const uint32_t calibration[2] = {0xC0FFEE00, 0xC0FFEE01};

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss;
uint32_t SecondShared(void);

void Reset_Handler(void)
{
    for (uint32_t *from = &_sidata, *to = &_sdata; to < &_edata;)
        *to++ = *from++;
    for (uint32_t *to = &_sbss; to < &_ebss;)
        *to++ = 0;
    for (;;) {
        ++counter;
        zeroed += shared + SecondShared() + narrow;
    }
}

__attribute__((section(".isr_vector"), used)) void (*const vectors[])(void) = {
    (void (*)(void))0x20002000, Reset_Handler};
