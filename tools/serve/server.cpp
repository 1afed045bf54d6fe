// The server's one loop: clients' bytes in, their requests out to the port
// in turns, replies back to whoever asked. Single-threaded and driven by
// poll over the port and the sockets; the line itself is driven by the
// serial layer's window engine, under its rules (the line settled before a
// request when none is in flight, the quiet guard after a failure, one
// bound a record, a reply handed on only once the line vouches for it).
#include "server.h"

#include "address.h"
#include "gdb_client.h"
#include "records.h"
#include "turns.h"

#include "http/live.h"
#include "http/load.h"

#include "command_line.h"

#include "serial/uart.h"
#include "serial/window.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A client that doesn't take its replies is dropped past this.
constexpr std::size_t MAX_OUTPUT = 1 << 20;
// Bytes taken from a client ahead of the line; TCP holds the rest back.
constexpr std::size_t MAX_INPUT = 64 * 1024;
// How long the loop sleeps with nothing due, and how often it looks at a
// port it has no descriptor to wait on while replies are due.
constexpr int IDLE_MS = 200;
constexpr int LOOK_AGAIN_MS = 1;

volatile std::sig_atomic_t stopping = 0;
void OnSignal(int signal)
{
    stopping = signal;
}

struct Listener {
    int fd;
    bool gdb;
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

class Server {
public:
    explicit Server(const ServeOptions &o) : options(o), turns(o.window) {}
    int Run();

private:
    bool Listen(const std::string &where, bool gdb);
    void Accept(const Listener &l);
    void Receive(Peer &p);
    void Send(Peer &p);
    int TimeoutMs() const;
    void Wait();
    void ForgetFinished();
    void CloseAll();

    bool StartLive();

    const ServeOptions &options;
    Turns turns;
    live::LiveView liveView; // serve --http
    bool live = false;
    svd::Device device;
    debuginfo::Info types;
    std::vector<Listener> listeners;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<pollfd> fds;
    int portFd = -1;
    bool gone = false;
};

bool Server::Listen(const std::string &where, bool gdb)
{
    std::string host, port, problem;
    if (!SplitHostPort(where, host, port, &problem)) {
        std::fprintf(stderr, "uartmem serve: %s\n", problem.c_str());
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
        std::fprintf(stderr, "uartmem serve: cannot listen on %s: no such address\n",
                     where.c_str());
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
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const int fd =
            accept4(l.fd, reinterpret_cast<sockaddr *>(&from), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::string name = Shown(reinterpret_cast<sockaddr *>(&from));
        std::unique_ptr<Peer> p;
        if (l.gdb)
            p = std::make_unique<GdbPeer>(fd, name, options.readOnly);
        else
            p = std::make_unique<RecordPeer>(fd, name, options.readOnly);
        p->id = turns.Join(*p);
        peers.push_back(std::move(p));
    }
}

void Server::Receive(Peer &p)
{
    char buf[4096];
    while (p.in.size() <= MAX_INPUT) {
        const ssize_t n = recv(p.fd, buf, sizeof buf, 0);
        if (n > 0) {
            p.in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            p.ended = true; // what it sent before is still answered
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            p.closing = true;
        return;
    }
}

void Server::Send(Peer &p)
{
    while (!p.out.empty()) {
        const ssize_t n = send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            p.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (p.out.size() > MAX_OUTPUT) {
                p.Say("does not take its replies; dropped");
                p.closing = true;
            }
            return;
        }
        p.closing = true;
        return;
    }
}

// Until the next thing due: a reply's bound, a write's place in the window
// freeing, or (with replies due on a port without a descriptor) a look.
int Server::TimeoutMs() const
{
    const std::int32_t due = turns.WaitMs();
    int ms = due < 0 ? IDLE_MS : static_cast<int>(due < IDLE_MS ? due : IDLE_MS);
    if (turns.RepliesDue() && portFd < 0 && ms > LOOK_AGAIN_MS)
        ms = LOOK_AGAIN_MS;
    return ms;
}

// Waits for the sockets and the port, then takes what came.
void Server::Wait()
{
    fds.clear();
    for (const Listener &l : listeners)
        fds.push_back({l.fd, POLLIN, 0});
    for (const auto &p : peers) {
        const bool reading = !p->ended && p->in.size() <= MAX_INPUT;
        fds.push_back({p->fd,
                       static_cast<short>((reading ? POLLIN : 0) | (p->out.empty() ? 0 : POLLOUT)),
                       0});
    }
    if (portFd >= 0)
        fds.push_back({portFd, POLLIN, 0});
    if (live)
        fds.push_back({liveView.WakeFd(), POLLIN, 0});
    const int polled = poll(fds.data(), fds.size(), TimeoutMs());
    if (live) {
        liveView.Attend(turns); // its clients joined, or left, before the pass
        fds.pop_back();
    }
    if (polled < 0)
        return;
    std::size_t i = 0;
    for (const Listener &l : listeners)
        if (fds[i++].revents & POLLIN)
            Accept(l);
    for (std::size_t k = 0; k < peers.size() && i < fds.size(); ++k, ++i) {
        if (fds[i].fd != peers[k]->fd)
            break; // accepted just now: nothing waited for yet
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            Receive(*peers[k]);
        peers[k]->Arrived();
    }
    if (portFd >= 0 && (fds.back().revents & (POLLHUP | POLLERR | POLLNVAL)))
        gone = true;
}

void Server::ForgetFinished()
{
    for (std::size_t k = 0; k < peers.size();) {
        Peer &p = *peers[k];
        if (p.closing || p.Finished()) {
            turns.Leave(p.id);
            close(p.fd);
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
}

void Server::CloseAll()
{
    if (live)
        liveView.Stop(turns);
    live = false;
    for (auto &p : peers) {
        turns.Leave(p->id);
        close(p->fd);
    }
    peers.clear();
    for (const Listener &l : listeners)
        close(l.fd);
    listeners.clear();
}

bool Server::StartLive()
{
    bool typed = false;
    std::string error;
    if (!live::LoadFiles(options.svd, options.elf, device, types, typed, error)) {
        std::fprintf(stderr, "uartmem serve: %s\n", error.c_str());
        return false;
    }
    live::LiveOptions o;
    o.listen = options.http;
    o.catalog = {options.svd.empty() ? nullptr : &device, typed ? &types : nullptr,
                 options.readOnly};
    o.svdFile = options.svd;
    o.elfFile = options.elf;
    o.baud = options.baud;
    o.window = options.window;
    live = liveView.Start(o);
    return live;
}

int Server::Run()
{
    if (!options.listen.empty() && !Listen(options.listen, false))
        return tools::USAGE;
    if (!options.gdb.empty() && !Listen(options.gdb, true))
        return tools::USAGE;
    if (!options.http.empty() && !StartLive())
        return tools::USAGE;
    portFd = static_cast<int>(UartWaitable());
    while (!stopping && !gone) {
        Wait();
        if (gone || !turns.Pass())
            break;
        for (auto &p : peers) {
            p->Passed();
            Send(*p);
        }
        ForgetFinished();
    }
    CloseAll();
    if (!stopping) {
        std::fprintf(stderr, "uartmem serve: the port %s went away\n", options.port.c_str());
        return tools::FAILED;
    }
    return stopping == SIGINT ? tools::INTERRUPTED : tools::DONE;
}

} // namespace

int Serve(const ServeOptions &options)
{
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The serial layer is silent: the server says what went wrong in its
    // own line, on stderr, with the path and number a host's line would
    // give; stdout holds only addresses.
    DWORD error = 0;
    const char *port = options.port.c_str();
    if (UartOpen(port, options.baud, 8, NOPARITY, ONESTOPBIT, options.baud != 115200, &error) < 0) {
        std::fprintf(stderr, "uartmem serve: cannot open %s (Open %s%s Err: %d)\n", port,
                     UartPrefix(port), port, static_cast<int>(error));
        return tools::FAILED;
    }
    Server server(options);
    const int code = server.Run();
    UartClose();
    return code;
}
