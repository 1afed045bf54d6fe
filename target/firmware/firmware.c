/* A minimal firmware around the agent, the same for every board: memory set
 * up, the board's UART and tick, and one polling loop. The board's header
 * (UARTMEM_BOARD, its folder's board.h) gives the UART, the tick and the
 * ranges (from FIRMWARE_IMAGE, FIRMWARE_RAM and FIRMWARE_RAM_END below); its
 * memory.ld where those lie. */
#include <stddef.h>
#include <stdint.h>

#include "target/agent.h"

/* From the linker script: where the image and the firmware's own RAM (its
 * state and stack) lie, for the board's ranges, and what to copy and clear. */
extern uint32_t __image[], __agent_ram[], __agent_ram_end[];
extern uint32_t __data[], __data_end[], __data_load[], __bss[], __bss_end[];
#define FIRMWARE_IMAGE ((uint32_t)(uintptr_t)__image)
#define FIRMWARE_RAM ((uint32_t)(uintptr_t)__agent_ram)
#define FIRMWARE_RAM_END ((uint32_t)(uintptr_t)__agent_ram_end)

#include UARTMEM_BOARD

static struct uartmem_agent agent;

int uartmem_port_receive(uint8_t *byte)
{
    return board_uart_receive(byte);
}

int uartmem_port_send(uint8_t byte)
{
    return board_uart_send(byte);
}

void firmware_start(void) __attribute__((noreturn));

void firmware_start(void)
{
    uint32_t *to = __data;
    const uint32_t *from = __data_load;
    while (to < __data_end)
        *to++ = *from++;
    for (to = __bss; to < __bss_end; ++to)
        *to = 0;
    board_init();
    uartmem_agent_init(&agent, ranges, sizeof ranges / sizeof ranges[0]);
    for (;;) {
        /* At most one tick a turn: a turn longer than a tick counts one, so
         * the gap only ever grows. Under an emulator whose CPU thread waits
         * for the host, that keeps the gap to the time the firmware ran. */
        if (board_ticked())
            uartmem_agent_tick(&agent);
        uartmem_agent_poll(&agent);
    }
}
