/* The agent's framing, its queue and its one rule per record; see agent.h. */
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

void uartmem_agent_init(struct uartmem_agent *agent, const struct uartmem_range *ranges,
                        size_t range_count)
{
    agent->ranges = ranges;
    agent->range_count = ranges ? range_count : 0;
    agent->gap_ticks = UARTMEM_GAP_MS(115200u);
    agent->quiet_ticks = 0;
    agent->last_time = 0;
    agent->timed = 0;
    agent->held = 0;
    agent->reply_left = 0;
    agent->head = 0;
    agent->count = 0;
    agent->cut = 0;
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
        if (!uartmem_agent_allows(agent, address, UARTMEM_AGENT_READ) ||
            uartmem_agent_load(address, &word) != 0)
            return; /* no reply: the host fails this read at its bound */
        put_word(agent->reply, UARTMEM_CMD_READ);
        put_word(agent->reply + 4, address);
        put_word(agent->reply + 8, word);
        agent->reply_left = UARTMEM_RECORD_SIZE;
    } else if (uartmem_agent_allows(agent, address, UARTMEM_AGENT_WRITE)) {
        (void)uartmem_agent_store(address, word_at(agent->record + 8));
    }
}

static void frame(struct uartmem_agent *agent, uint8_t byte)
{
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

/* A gap came after the queued bytes before the cut: once they are framed,
 * what is held of a record is dropped. */
static void drop_if_cut(struct uartmem_agent *agent)
{
    if (agent->cut == 1u) {
        agent->held = 0;
        agent->cut = 0;
    }
}

static void send_reply(struct uartmem_agent *agent)
{
    while (agent->reply_left != 0 &&
           uartmem_port_send(agent->reply[UARTMEM_RECORD_SIZE - agent->reply_left]))
        --agent->reply_left;
}

void uartmem_agent_poll(struct uartmem_agent *agent)
{
    uint8_t byte;
    /* Arrivals first: they are what a slow loop loses. */
    while (agent->count < UARTMEM_AGENT_QUEUE && uartmem_port_receive(&byte)) {
        agent->queue[(agent->head + agent->count) % UARTMEM_AGENT_QUEUE] = byte;
        ++agent->count;
        agent->quiet_ticks = 0;
    }
    send_reply(agent);
    /* A read's reply has one place: the records behind it wait their turn. */
    while (agent->reply_left == 0 && agent->count != 0) {
        drop_if_cut(agent);
        byte = agent->queue[agent->head];
        agent->head = (agent->head + 1u) % UARTMEM_AGENT_QUEUE;
        --agent->count;
        if (agent->cut > 1u)
            --agent->cut;
        frame(agent, byte);
        send_reply(agent);
    }
    drop_if_cut(agent);
}

static void passed(struct uartmem_agent *agent, uint32_t ticks)
{
    if (agent->held == 0 && agent->count == 0)
        return; /* nothing a gap could drop */
    if (agent->quiet_ticks < agent->gap_ticks && ticks < agent->gap_ticks - agent->quiet_ticks) {
        agent->quiet_ticks += ticks;
        return;
    }
    agent->quiet_ticks = 0;
    /* Everything queued came before the gap. An earlier cut still waiting
     * is kept: the queue only waits that long when the UART takes no bytes
     * to send at all. */
    if (agent->cut == 0)
        agent->cut = agent->count + 1u;
    drop_if_cut(agent);
}

void uartmem_agent_tick(struct uartmem_agent *agent)
{
    passed(agent, 1u);
}

void uartmem_agent_time(struct uartmem_agent *agent, uint32_t now)
{
    if (agent->timed)
        passed(agent, now - agent->last_time);
    agent->last_time = now;
    agent->timed = 1;
}
