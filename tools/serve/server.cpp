// The server's one loop: clients' bytes in, their requests out to the port
// in turns, replies back to whoever asked. Single-threaded and driven by
// one wait over the sockets and the port; the line itself is driven by the
// serial layer's window engine, under its rules (the line settled before a
// request when none is in flight, the quiet guard after a failure, one
// bound a record, a reply handed on only once the line vouches for it).
#include "server.h"

#include "address.h"
#include "gdb_client.h"
#include "live_view.h"
#include "records.h"
#include "sockets.h"
#include "stop.h"
#include "turns.h"

#include "command_line.h"

#include "serial/uart.h"
#include "serial/window.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A client that doesn't take its replies is dropped past this.
constexpr std::size_t MAX_OUTPUT = 1 << 20;
// Bytes taken from a client ahead of the line; TCP holds the rest back.
constexpr std::size_t MAX_INPUT = 64 * 1024;
// How long the loop sleeps with nothing due, and how often it looks at a
// port it has nothing to wait on (a Windows serial device: its queue,
// through the window engine's ClearCommError) while replies are due. The
// look costs a reply up to LOOK_AGAIN_MS more on its way, and a window
// that many replies' time on a fast line: so within ANSWERS_FLOW of the
// last pass that answered a client, while replies keep coming, it looks
// again at once.
constexpr int IDLE_MS = 200;
constexpr int LOOK_AGAIN_MS = 1;
constexpr std::chrono::milliseconds ANSWERS_FLOW{5};

struct Listener {
    Socket socket;
    bool gdb;
};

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
    std::size_t Waiting() const;
    void ForgetFinished();
    void CloseAll();

    const ServeOptions &options;
    Turns turns;
    bool live = false; // serve --http
    std::vector<Listener> listeners;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Waited> waits;
    Socket port = NO_SOCKET;                        // what the port gives to wait on, if anything
    std::chrono::steady_clock::time_point answered; // the last pass that gave answers
    bool gone = false;
};

bool Server::Listen(const std::string &where, bool gdb)
{
    std::string host, number, problem;
    if (!SplitHostPort(where, host, number, &problem)) {
        std::fprintf(stderr, "uartmem serve: %s\n", problem.c_str());
        return false;
    }
    const Listening l = ListenOn(host, number, &problem);
    if (l.socket == NO_SOCKET) {
        std::fprintf(stderr, "uartmem serve: cannot listen on %s: %s\n", where.c_str(),
                     problem.c_str());
        return false;
    }
    if (!l.loopback)
        std::fprintf(stderr,
                     "uartmem serve: warning: %s is not a loopback address: anyone who can "
                     "reach it can read and write the board's memory (there is no "
                     "authentication; an SSH tunnel to a loopback address is safer)\n",
                     l.shown.c_str());
    std::printf("%s %s\n", gdb ? "gdb" : "records", l.shown.c_str());
    std::fflush(stdout);
    listeners.push_back({l.socket, gdb});
    return true;
}

void Server::Accept(const Listener &l)
{
    std::string name;
    for (Socket s = AcceptOn(l.socket, &name); s != NO_SOCKET; s = AcceptOn(l.socket, &name)) {
        std::unique_ptr<Peer> p;
        if (l.gdb)
            p = std::make_unique<GdbPeer>(s, name, options.readOnly);
        else
            p = std::make_unique<RecordPeer>(s, name, options.readOnly);
        p->id = turns.Join(*p);
        peers.push_back(std::move(p));
    }
}

void Server::Receive(Peer &p)
{
    char buf[4096];
    while (p.in.size() <= MAX_INPUT) {
        const std::ptrdiff_t n = ReceiveSome(p.socket, buf, sizeof buf);
        if (n > 0) {
            p.in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == SOCKET_CLOSED)
            p.ended = true; // what it sent before is still answered
        else if (n == SOCKET_FAILED)
            p.closing = true;
        return;
    }
}

void Server::Send(Peer &p)
{
    while (!p.out.empty()) {
        const std::ptrdiff_t n = SendSome(p.socket, p.out.data(), p.out.size());
        if (n > 0) {
            p.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n == SOCKET_NOT_NOW) {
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
// freeing, or (with replies due on a port with nothing to wait on) a look.
int Server::TimeoutMs() const
{
    const std::int32_t due = turns.WaitMs();
    int ms = due < 0 ? IDLE_MS : static_cast<int>(due < IDLE_MS ? due : IDLE_MS);
    if (turns.RepliesDue() && port == NO_SOCKET && ms > LOOK_AGAIN_MS)
        ms = std::chrono::steady_clock::now() - answered < ANSWERS_FLOW ? 0 : LOOK_AGAIN_MS;
    return ms;
}

// Bytes of answers waiting to go to the clients.
std::size_t Server::Waiting() const
{
    std::size_t n = 0;
    for (const auto &p : peers)
        n += p->out.size();
    return n;
}

// Waits for the sockets and the port, then takes what came.
void Server::Wait()
{
    waits.clear();
    for (const Listener &l : listeners)
        waits.push_back({l.socket, true, false});
    for (const auto &p : peers)
        waits.push_back({p->socket, !p->ended && p->in.size() <= MAX_INPUT, !p->out.empty()});
    if (port != NO_SOCKET)
        waits.push_back({port, true, false});
    if (live)
        waits.push_back({LiveWake(), true, false});
    const bool waited = WaitOn(waits, TimeoutMs());
    if (live) {
        LiveAttend(turns); // its clients joined, or left, before the pass
        waits.pop_back();
    }
    if (!waited)
        return;
    std::size_t i = 0;
    for (const Listener &l : listeners)
        if (waits[i++].readable)
            Accept(l);
    for (std::size_t k = 0; k < peers.size() && i < waits.size(); ++k, ++i) {
        if (waits[i].socket != peers[k]->socket)
            break; // accepted just now: nothing waited for yet
        if (waits[i].readable || waits[i].hungUp)
            Receive(*peers[k]);
        peers[k]->Arrived();
    }
    if (port != NO_SOCKET && waits.back().hungUp)
        gone = true;
}

void Server::ForgetFinished()
{
    for (std::size_t k = 0; k < peers.size();) {
        Peer &p = *peers[k];
        if (p.closing || p.Finished()) {
            turns.Leave(p.id);
            CloseSocket(p.socket);
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
}

void Server::CloseAll()
{
    if (live)
        LiveStop(turns);
    live = false;
    for (auto &p : peers) {
        turns.Leave(p->id);
        CloseSocket(p->socket);
    }
    peers.clear();
    for (const Listener &l : listeners)
        CloseSocket(l.socket);
    listeners.clear();
}

int Server::Run()
{
    if (!options.listen.empty() && !Listen(options.listen, false))
        return tools::USAGE;
    if (!options.gdb.empty() && !Listen(options.gdb, true))
        return tools::USAGE;
    if (!options.http.empty() && !(live = LiveStart(options)))
        return tools::USAGE;
    port = static_cast<Socket>(UartWaitable());
    while (!StopAsked() && !gone) {
        Wait();
        const std::size_t before = Waiting();
        if (gone || !turns.Pass())
            break;
        for (auto &p : peers)
            p->Passed();
        if (Waiting() > before)
            answered = std::chrono::steady_clock::now();
        for (auto &p : peers)
            Send(*p);
        ForgetFinished();
    }
    CloseAll();
    if (!StopAsked()) {
        std::fprintf(stderr, "uartmem serve: the port %s went away\n", options.port.c_str());
        return tools::FAILED;
    }
    return StopCode();
}

} // namespace

int Serve(const ServeOptions &options)
{
    CatchStops();
    if (!SocketsStart())
        return tools::FAILED;
    // The serial layer is silent: the server says what went wrong in its
    // own line, on stderr, with the path and number a host's line would
    // give; stdout holds only addresses.
    DWORD error = 0;
    const char *name = options.port.c_str();
    if (UartOpen(name, options.baud, 8, NOPARITY, ONESTOPBIT, options.baud != 115200, &error) < 0) {
        std::fprintf(stderr, "uartmem serve: cannot open %s (Open %s%s Err: %d)\n", name,
                     UartPrefix(name), name, static_cast<int>(error));
        return tools::FAILED;
    }
    Server server(options);
    const int code = server.Run();
    UartClose();
    return code;
}
