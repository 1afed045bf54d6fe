#include "adapters.h"

namespace sim {

// Full-speed chips throughout: 64-byte bulk packets.
const Adapter ADAPTERS[] = {
    // ftdi_sio.c: the latency timer defaults to 16 ms (1 ms in low-latency
    // mode), each 64-byte packet carries two status bytes, and the driver's
    // transfers are 512 bytes (bulk_in_size), eight packets. The chip sends
    // a short packet at each tick, which ends a transfer.
    {"ftdi", 16, 62, 8,
     "ftdi_sio: latency 16 ms, 64-byte packets less 2 status bytes, 512-byte "
     "transfers"},
    // cp210x.c: 256-byte transfers (bulk_in_size), four packets. The driver
    // doesn't say when the chip sends a part packet: assumed each 1 ms frame.
    {"cp210x", 1, 64, 4, "cp210x: 256-byte transfers; 64-byte packets and a 1 ms timer assumed"},
    // ch341.c: 32-byte packets, sent part-full too on chips past version
    // 0x27; no bulk_in_size, so a transfer is one packet. The timer is
    // assumed to be a 1 ms frame.
    {"ch340", 1, 32, 1, "ch341: 32-byte packets, one a transfer; a 1 ms timer assumed"},
    // cdc-acm.c: transfers of two packets (readsize). When a device sends a
    // part packet is its firmware's choice: assumed each 1 ms frame.
    {"cdc-acm", 1, 64, 2, "cdc-acm: transfers of two 64-byte packets; a 1 ms timer assumed"},
};

const std::size_t ADAPTER_COUNT = sizeof ADAPTERS / sizeof ADAPTERS[0];

const Adapter *FindAdapter(const std::string &name)
{
    for (const Adapter &a : ADAPTERS)
        if (name == a.name)
            return &a;
    return nullptr;
}

void Apply(const Adapter &adapter, Pacing &pacing)
{
    pacing.packet = adapter.packet;
    pacing.transferPackets = adapter.transferPackets;
    if (pacing.latencyMs == 0)
        pacing.latencyMs = adapter.latencyMs;
}

} // namespace sim
