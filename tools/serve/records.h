// A client speaking the wire's records, as a host's port would: the server
// builds each record it sends from the client's fields, and gives back
// only replies the line vouched for.
#ifndef UARTMEM_SERVE_RECORDS_H
#define UARTMEM_SERVE_RECORDS_H

#include "peer.h"

class RecordPeer : public Peer {
public:
    RecordPeer(Socket connection, std::string name, bool readOnly);
    bool Ready() const override;
    void Give(std::size_t most, std::vector<MemoryCommand> &out) override;
    void Answered(const WindowReply &reply) override;
    void Arrived() override {}
    bool Finished() const override;

private:
    // The record to send for what the client sent; false: none (it is
    // dropped, and the client told once on stderr).
    bool Build(const MemoryCommand &asked, MemoryCommand &record);

    bool readOnly_;
    std::size_t outstanding_ = 0; // reads sent, not yet answered
    bool saidWrites_ = false, saidReads_ = false, saidOther_ = false;
};

// Whether a read of address may go from a read-only server: aligned, and
// no byte of it 0xA5, so that whatever bytes the target loses, no write's
// code (A5 A5 A5 A5) can form from what the server sends.
bool ReadOnlyMaySend(std::uint32_t address);

#endif
