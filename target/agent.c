/* The agent's framing and its one rule per record; see agent.h. */
#include "target/agent.h"

static uint32_t word_at(const uint8_t *bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

static void put_word(uint8_t *bytes, uint32_t word)
{
    bytes[0] = (uint8_t)word;
    bytes[1] = (uint8_t)(word >> 8);
    bytes[2] = (uint8_t)(word >> 16);
    bytes[3] = (uint8_t)(word >> 24);
}

void uartmem_agent_init(struct uartmem_agent *agent, uartmem_send_fn *send, void *context,
                        const struct uartmem_range *ranges, size_t range_count)
{
    agent->ranges = ranges;
    agent->range_count = ranges ? range_count : 0;
    agent->send = send;
    agent->context = context;
    agent->gap_ticks = UARTMEM_GAP_MS(115200u);
    agent->quiet_ticks = 0;
    agent->held = 0;
}

int uartmem_agent_allows(const struct uartmem_agent *agent, uint32_t address, uint32_t access)
{
    size_t i;
    if (address & 3u)
        return 0;
    if (agent->ranges == NULL)
        return 1;
    for (i = 0; i < agent->range_count; ++i) {
        const struct uartmem_range *range = &agent->ranges[i];
        /* address + 3 can't wrap: address is aligned. */
        if ((range->access & access) == access && address >= range->first &&
            address + 3u <= range->last)
            return 1;
    }
    return 0;
}

static void serve(struct uartmem_agent *agent)
{
    const uint32_t address = word_at(agent->record + 4);
    if (word_at(agent->record) == UARTMEM_CMD_READ) {
        uint32_t word;
        uint8_t reply[UARTMEM_RECORD_SIZE];
        if (!uartmem_agent_allows(agent, address, UARTMEM_AGENT_READ) ||
            uartmem_agent_load(address, &word) != 0)
            return; /* no reply: the host fails this read at its bound */
        put_word(reply, UARTMEM_CMD_READ);
        put_word(reply + 4, address);
        put_word(reply + 8, word);
        agent->send(agent->context, reply, sizeof reply);
    } else if (uartmem_agent_allows(agent, address, UARTMEM_AGENT_WRITE)) {
        (void)uartmem_agent_store(address, word_at(agent->record + 8));
    }
}

void uartmem_agent_receive(struct uartmem_agent *agent, uint8_t byte)
{
    agent->quiet_ticks = 0;
    agent->record[agent->held++] = byte;
    if (agent->held == 4) {
        const uint32_t code = word_at(agent->record);
        if (code != UARTMEM_CMD_READ && code != UARTMEM_CMD_WRITE) {
            /* Not the start of a record: look again one byte on. */
            agent->record[0] = agent->record[1];
            agent->record[1] = agent->record[2];
            agent->record[2] = agent->record[3];
            agent->held = 3;
        }
    } else if (agent->held == UARTMEM_RECORD_SIZE) {
        agent->held = 0;
        serve(agent);
    }
}

void uartmem_agent_tick(struct uartmem_agent *agent)
{
    if (agent->held != 0 && ++agent->quiet_ticks >= agent->gap_ticks) {
        agent->held = 0;
        agent->quiet_ticks = 0;
    }
}
