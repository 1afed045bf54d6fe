// USB serial adapters as the sim plays them: the latency timer, packet size
// and host transfer size each has, taken from its Linux driver (6.1) where
// the driver says, and marked as assumptions where it doesn't.
#ifndef UARTMEM_SIM_ADAPTERS_H
#define UARTMEM_SIM_ADAPTERS_H

#include "line.h"

#include <cstddef>
#include <string>

namespace sim {

struct Adapter {
    const char *name;
    int latencyMs;               // the timer that sends a part packet
    std::size_t packet;          // data bytes a full USB packet carries
    std::size_t transferPackets; // full packets the host driver's transfer takes
    const char *source;          // where the figures come from
};

extern const Adapter ADAPTERS[];
extern const std::size_t ADAPTER_COUNT;

// The adapter by name, or nullptr.
const Adapter *FindAdapter(const std::string &name);
// Puts the adapter's packets and transfers into pacing, and its timer
// unless one was given (latencyMs 0 in pacing).
void Apply(const Adapter &adapter, Pacing &pacing);

} // namespace sim

#endif
