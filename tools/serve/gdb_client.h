// A gdb connection: its packets answered one at a time by the stub, the
// words a packet needs read through the turns on the line (a packet of 500
// words is many turns), its writes sent in turns too.
#ifndef UARTMEM_SERVE_GDB_CLIENT_H
#define UARTMEM_SERVE_GDB_CLIENT_H

#include "gdb_packet.h"
#include "peer.h"

#include <deque>
#include <map>

class GdbPeer : public Peer {
public:
    GdbPeer(Socket connection, std::string name, bool readOnly);
    bool Ready() const override;
    void Give(std::size_t most, std::vector<MemoryCommand> &out) override;
    void Answered(const WindowReply &reply) override;
    void Arrived() override;
    void Passed() override;
    bool Finished() const override;

private:
    enum class State { IDLE, READING, WRITING };
    // Answers the packet with what has been read so far; asks for what is
    // missing, or sends its writes, or gives the answer.
    void Answer();
    void Reply(const std::string &answer);
    // The next packets, while none is being answered.
    void TakePackets();

    gdb::Stub stub_;
    State state_ = State::IDLE;
    std::string packet_, answer_;
    struct Word {
        bool ok;
        std::uint32_t value;
    };
    std::map<std::uint32_t, Word> words_; // read for this packet
    std::deque<MemoryCommand> toSend_;
    std::size_t outstanding_ = 0;
};

#endif
