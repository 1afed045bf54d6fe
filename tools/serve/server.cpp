// The server's one loop: clients' records and gdb's packets in, requests out
// to the port in turn, replies back to whoever asked. Single-threaded and
// driven by poll over the port and the sockets, so several clients' requests
// stay in flight back to back on the line, as a block's do, under the
// serial layer's own rules (the purge before a request when none is in
// flight, the quiet guard after a failure, one bound per record).
#include "server.h"

#include "gdb_packet.h"

#include "serial/uart.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads in flight on the line for all clients together: enough to keep it
// busy both ways behind a USB adapter's latency, few enough that a reply
// waits well within its bound behind the others.
constexpr int SERVER_WINDOW = 16;
// A client that doesn't take its replies is dropped past this.
constexpr std::size_t MAX_OUTPUT = 1 << 20;
// Records taken from a client ahead of the line.
constexpr std::size_t MAX_INPUT = 64 * 1024;

volatile std::sig_atomic_t stopping = 0;
void OnSignal(int) { stopping = 1; }

struct Client {
    std::uint64_t id;
    int fd;
    bool gdb;
    std::string in, out;
    bool warnedReadOnly = false;
    bool closing = false;
    bool ended = false; // it closed its side: its writes still go, its reads have no one to answer
    gdb::Stub stub;
    std::string name;
};

struct Pending {
    std::uint64_t client;
    std::uint32_t address;
};

struct Listener {
    int fd;
    bool gdb;
};

class Server {
public:
    explicit Server(const ServeOptions &o) : options(o) {}
    int Run();

private:
    bool Listen(const std::string &where, bool gdb);
    void Accept(const Listener &l);
    void ReadClient(Client &c);
    void WriteClient(Client &c);
    void Drop(Client &c, const char *why);
    Client *Find(std::uint64_t id);
    void Schedule();
    void TakeReply();
    bool Drain();
    void HandleGdb(Client &c);
    bool ReadWords(std::uint32_t address, std::uint32_t count, std::vector<std::uint32_t> &words);
    bool WriteWords(std::uint32_t address, const std::vector<std::uint32_t> &words);
    void PortGone();

    const ServeOptions &options;
    std::vector<Listener> listeners;
    std::vector<std::unique_ptr<Client>> clients;
    std::deque<Pending> inFlight;
    std::uint64_t nextId = 1;
    std::size_t turn = 0;
    int portFd = -1;
    bool gone = false;
};

bool IsLoopback(const sockaddr *a)
{
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(a);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

bool SplitHostPort(const std::string &where, std::string &host, std::string &port)
{
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
}

std::string Shown(const sockaddr *a)
{
    char host[INET6_ADDRSTRLEN] = "";
    char out[INET6_ADDRSTRLEN + 16];
    if (a->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(a);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        std::snprintf(out, sizeof out, "[%s]:%u", host, ntohs(v6->sin6_port));
    } else {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(a);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        std::snprintf(out, sizeof out, "%s:%u", host, ntohs(v4->sin_port));
    }
    return out;
}

bool Server::Listen(const std::string &where, bool gdb)
{
    std::string host, port;
    if (!SplitHostPort(where, host, port)) {
        std::fprintf(stderr, "uartmem serve: %s is not HOST:PORT\n", where.c_str());
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
        std::fprintf(stderr, "uartmem serve: cannot listen on %s: no such address\n", where.c_str());
        return false;
    }
    bool any = false;
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 16) != 0) {
            std::fprintf(stderr, "uartmem serve: cannot listen on %s: %s\n", where.c_str(),
                         std::strerror(errno));
            close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
        if (!IsLoopback(a->ai_addr))
            std::fprintf(stderr,
                         "uartmem serve: warning: %s is not a loopback address: anyone who can "
                         "reach it can read and write the board's memory (there is no "
                         "authentication; an SSH tunnel to a loopback address is safer)\n",
                         Shown(reinterpret_cast<sockaddr *>(&bound)).c_str());
        std::printf("%s %s\n", gdb ? "gdb" : "records",
                    Shown(reinterpret_cast<sockaddr *>(&bound)).c_str());
        listeners.push_back({fd, gdb});
        any = true;
        break; // one socket an address given: a name's first address
    }
    freeaddrinfo(found);
    std::fflush(stdout);
    return any;
}

void Server::Accept(const Listener &l)
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = accept4(l.fd, reinterpret_cast<sockaddr *>(&peer), &size,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Client>();
        c->id = nextId++;
        c->fd = fd;
        c->gdb = l.gdb;
        c->stub.readOnly = options.readOnly;
        c->name = Shown(reinterpret_cast<sockaddr *>(&peer));
        clients.push_back(std::move(c));
    }
}

Client *Server::Find(std::uint64_t id)
{
    for (auto &c : clients)
        if (c->id == id && !c->closing)
            return c.get();
    return nullptr;
}

void Server::Drop(Client &c, const char *why)
{
    if (why != nullptr)
        std::fprintf(stderr, "uartmem serve: %s: %s\n", c.name.c_str(), why);
    c.closing = true;
    // What it had in flight is still drained from the line (TakeReply finds
    // no one to give it to), so the clients after it stay in step.
}

void Server::ReadClient(Client &c)
{
    char buf[4096];
    while (c.in.size() <= MAX_INPUT) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 && !c.gdb) {
            // Writes have no reply: those it sent before closing still go.
            c.ended = true;
            return;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            Drop(c, nullptr);
        return;
    }
}

void Server::WriteClient(Client &c)
{
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (c.out.size() > MAX_OUTPUT)
                Drop(c, "does not take its replies; dropped");
            return;
        }
        Drop(c, nullptr);
        return;
    }
    if (c.stub.detached && c.out.empty())
        Drop(c, nullptr);
}

void Server::PortGone()
{
    gone = true;
}

// Sends the clients' records in turn, one a client a round, reads only
// while the window has room; one call to the port for the lot.
void Server::Schedule()
{
    std::vector<MemoryCommand> batch;
    std::vector<Pending> reads;
    bool more = true;
    while (more && !gone) {
        more = false;
        for (std::size_t k = 0; k < clients.size(); ++k) {
            Client &c = *clients[(turn + k) % clients.size()];
            if (c.gdb || c.closing || c.in.size() < UARTMEM_RECORD_SIZE)
                continue;
            MemoryCommand r;
            std::memcpy(&r, c.in.data(), sizeof r);
            const bool read = r.code == UARTMEM_CMD_READ;
            if (read && c.ended) {
                c.in.erase(0, sizeof r);
                more = true;
                continue;
            }
            if (read && static_cast<int>(inFlight.size() + reads.size()) >= SERVER_WINDOW)
                continue;
            c.in.erase(0, sizeof r);
            more = true;
            if (!read && options.readOnly) {
                if (!c.warnedReadOnly)
                    std::fprintf(stderr, "uartmem serve: %s: read-only: its writes are dropped\n",
                                 c.name.c_str());
                c.warnedReadOnly = true;
                continue;
            }
            batch.push_back(r);
            if (read)
                reads.push_back({c.id, r.address});
        }
        turn = clients.empty() ? 0 : (turn + 1) % clients.size();
    }
    if (batch.empty())
        return;
    // Nothing in flight: stray bytes waiting now are no one's reply.
    if (inFlight.empty() && !reads.empty() && UartSettle() < 0) {
        PortGone();
        return;
    }
    std::int32_t sent = 0;
    const std::int32_t length = static_cast<std::int32_t>(batch.size() * UARTMEM_RECORD_SIZE);
    const std::int32_t result = UartSend(batch.data(), length, &sent);
    // Reads whose request went out, even in part, are in flight.
    std::size_t readIndex = 0;
    for (std::size_t i = 0;
         i < batch.size() && static_cast<std::int32_t>(i * UARTMEM_RECORD_SIZE) < sent; ++i)
        if (batch[i].code == UARTMEM_CMD_READ)
            inFlight.push_back(reads[readIndex++]);
    if (result < 0 && !UartRecordTorn() && sent < length) {
        // The port took nothing more within the bound: a stalled line, or gone.
        std::fprintf(stderr, "uartmem serve: the port does not take requests\n");
    }
}

// Takes the oldest request's reply and gives it, as it came, to the client
// that asked.
void Server::TakeReply()
{
    const Pending p = inFlight.front();
    std::uint32_t word = 0;
    MemoryCommand whole{};
    UartReply r = UartTakeReply(p.address, &word, &whole);
    // The driver saw a damaged byte: this reply may hold it, so it goes to
    // no one, as a local line's read would fail.
    if (r == UART_REPLY_OK && UartCheckLine() != UART_REPLY_OK)
        r = UART_REPLY_LINE_ERROR;
    inFlight.pop_front();
    if (r == UART_REPLY_CALL_FAILED) {
        PortGone();
        return;
    }
    if (r == UART_REPLY_OK || r == UART_REPLY_MISS) {
        if (Client *c = Find(p.client))
            c->out.append(reinterpret_cast<const char *>(&whole), sizeof whole);
    }
    if (r != UART_REPLY_OK) {
        // Out of step or silent: the replies behind it are no longer known
        // to be theirs. Their clients hear nothing, as on the line itself,
        // and the next request waits for quiet.
        inFlight.clear();
    }
}

bool Server::Drain()
{
    while (!inFlight.empty() && !gone)
        TakeReply();
    return !gone;
}

bool Server::ReadWords(std::uint32_t address, std::uint32_t count, std::vector<std::uint32_t> &words)
{
    words.assign(count, 0);
    if (!Drain() || UartSettle() < 0)
        return false;
    constexpr std::uint32_t WINDOW = 8;
    std::uint32_t sent = 0, taken = 0;
    while (taken < count) {
        std::vector<MemoryCommand> batch;
        for (; sent < count && sent - taken < WINDOW; ++sent)
            batch.push_back({UARTMEM_CMD_READ, address + 4 * sent, 0});
        if (!batch.empty() &&
            UartSend(batch.data(), static_cast<std::int32_t>(batch.size() * UARTMEM_RECORD_SIZE)) < 0)
            return false;
        const UartReply r = UartTakeReply(address + 4 * taken, &words[taken]);
        if (r == UART_REPLY_CALL_FAILED)
            PortGone();
        if (r != UART_REPLY_OK)
            return false;
        ++taken;
    }
    return UartCheckLine() == UART_REPLY_OK;
}

bool Server::WriteWords(std::uint32_t address, const std::vector<std::uint32_t> &words)
{
    std::vector<MemoryCommand> batch;
    for (std::size_t i = 0; i < words.size(); ++i)
        batch.push_back({UARTMEM_CMD_WRITE, address + 4 * static_cast<std::uint32_t>(i), words[i]});
    return UartSend(batch.data(), static_cast<std::int32_t>(batch.size() * UARTMEM_RECORD_SIZE)) == 0;
}

void Server::HandleGdb(Client &c)
{
    const gdb::Memory memory{
        [this](std::uint32_t a, std::uint32_t n, std::vector<std::uint32_t> &w) {
            return ReadWords(a, n, w);
        },
        [this](std::uint32_t a, const std::vector<std::uint32_t> &w) { return WriteWords(a, w); }};
    for (;;) {
        gdb::Incoming in = gdb::Take(c.in);
        if (in.kind == gdb::Incoming::NONE)
            return;
        if (in.kind == gdb::Incoming::BAD_PACKET) {
            if (!c.stub.noAck)
                c.out += '-';
            continue;
        }
        if (in.kind != gdb::Incoming::PACKET)
            continue; // acks; an interrupt means nothing to a running target
        if (!c.stub.noAck)
            c.out += '+';
        const std::string reply = gdb::Answer(c.stub, in.data, memory);
        if (!(c.stub.detached && in.data == "k"))
            c.out += gdb::Frame(reply);
        if (c.stub.detached)
            return;
    }
}

int Server::Run()
{
    if (!options.listen.empty() && !Listen(options.listen, false))
        return 2;
    if (!options.gdb.empty() && !Listen(options.gdb, true))
        return 2;
    portFd = static_cast<int>(UartWaitable());
    while (!stopping && !gone) {
        std::vector<pollfd> fds;
        for (const Listener &l : listeners)
            fds.push_back({l.fd, POLLIN, 0});
        for (auto &c : clients)
            // A client far ahead of the line is read on once the line has
            // taken some: TCP holds the rest back.
            fds.push_back({c->fd, static_cast<short>((c->ended || c->in.size() > MAX_INPUT ? 0 : POLLIN) |
                                                     (c->out.empty() || c->ended ? 0 : POLLOUT)),
                           0});
        const bool port = portFd >= 0;
        if (port)
            fds.push_back({portFd, POLLIN, 0});
        // Replies due: wake for the port; a port without a descriptor is
        // looked at often.
        const int timeout = !inFlight.empty() ? (port ? 50 : 1) : 200;
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR)
            break;
        std::size_t i = 0;
        for (const Listener &l : listeners)
            if (fds[i++].revents & POLLIN)
                Accept(l);
        for (std::size_t k = 0; k < clients.size() && i < fds.size() - (port ? 1 : 0); ++k, ++i) {
            Client &c = *clients[k];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                ReadClient(c);
            if (c.gdb && !c.closing)
                HandleGdb(c);
        }
        const short portEvents = port ? fds.back().revents : 0;
        if (portEvents & (POLLHUP | POLLERR | POLLNVAL)) {
            PortGone();
            break;
        }
        // Replies first, then the requests their room lets go.
        if (!inFlight.empty() && (portEvents & POLLIN || ready == 0 || !port))
            TakeReply();
        else if (inFlight.empty() && portEvents & POLLIN && UartSettle() < 0)
            PortGone(); // bytes no one asked for: discarded
        Schedule();
        for (auto &c : clients) {
            if (!c->closing && !c->ended)
                WriteClient(*c);
            if (c->ended && c->in.size() < UARTMEM_RECORD_SIZE)
                c->closing = true; // a record cut short by its close is dropped
        }
        for (std::size_t k = 0; k < clients.size();) {
            if (clients[k]->closing) {
                close(clients[k]->fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
    }
    for (auto &c : clients)
        close(c->fd);
    clients.clear();
    for (const Listener &l : listeners)
        close(l.fd);
    if (gone) {
        std::fprintf(stderr, "uartmem serve: the port %s went away\n", options.port.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int Serve(const ServeOptions &options)
{
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (UartOpen(options.port.c_str(), options.baud, 8, NOPARITY, ONESTOPBIT,
                 options.baud != 115200) < 0) {
        std::fprintf(stderr, "uartmem serve: cannot open %s (%s)\n", options.port.c_str(),
                     std::string(UartLastMessage()).substr(0, std::strlen(UartLastMessage()) - 1).c_str());
        return 1;
    }
    Server server(options);
    const int code = server.Run();
    UartClose();
    return code;
}
