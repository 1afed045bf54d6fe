// A scripted connection in place of the network port's sockets: each send
// takes up to the next scripted count (none scripted: all), and a send cut
// short spends its whole bound; receives take what the script has put in
// `incoming`, and once that is empty a closed connection reads as dropped.
// Time passes on the fake Windows calls' clock.
#ifndef UARTMEM_TESTS_FAKE_SOCKET_H
#define UARTMEM_TESTS_FAKE_SOCKET_H

#include <cstdint>
#include <deque>
#include <vector>

namespace fake_socket {

using Bytes = std::vector<unsigned char>;

struct Connection {
    std::deque<std::int32_t> accept; // what each send may take
    Bytes wire;                      // what the sends took
    Bytes incoming;                  // from the server, not yet received
    bool closed = false;             // the server's side, once incoming is empty
};

Connection &connection();

} // namespace fake_socket

#endif
