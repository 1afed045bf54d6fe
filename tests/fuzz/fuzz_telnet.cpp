// Fuzzes the Telnet decoder with whatever a server might send, cut into
// pieces the input chooses and decoded into outputs of the size it
// chooses: every call stays inside its buffers and takes at least one
// byte, and each option is refused once however often the server asks.
#include "ports/network/telnet.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "telnet check failed: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes: the pieces' size and the output's room.
    const std::int32_t piece = data[0] % 64 + 1, room = data[1] % 16 + 1;
    data += 2;
    size -= 2;
    telnet::Decoder decoder{};
    telnet::Peer peer{};
    bool refused[2][256] = {}; // WONT, DONT sent for each option
    for (std::size_t at = 0; at < size;) {
        const std::int32_t n = static_cast<std::int32_t>(
            size - at < static_cast<std::size_t>(piece) ? size - at : piece);
        unsigned char out[16], reply[3 * 64];
        std::int32_t consumed = -1, replyLength = -1;
        const std::int32_t written =
            telnet::Decode(decoder, peer, data + at, n, out, room, &consumed, reply, &replyLength);
        Require(written >= 0 && written <= room, "data past the room given");
        Require(consumed > 0 && consumed <= n, "no progress, or more taken than given");
        Require(replyLength >= 0 && replyLength <= 3 * consumed, "a reply past its buffer");
        Require(replyLength % 3 == 0, "a reply that isn't whole negotiations");
        Require(decoder.subLength >= 0 &&
                    decoder.subLength <= static_cast<std::int32_t>(sizeof decoder.sub),
                "a subnegotiation past its buffer");
        Require((peer.lineErrors & ~telnet::LINE_ERRORS) == 0, "a line error that isn't one");
        for (std::int32_t i = 0; i + 2 < replyLength; i += 3) {
            bool &sent = refused[reply[i + 1] == telnet::DONT][reply[i + 2]];
            Require(!sent, "an option refused twice");
            sent = true;
        }
        at += static_cast<std::size_t>(consumed);
    }
    return 0;
}
