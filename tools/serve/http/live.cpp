/*
 * Runs an HTTP server on threads of its own and passes its clients to the thread that owns the
 * turns on the line. Start binds the port, works out which host names a request may carry, and
 * only then starts the listening thread; from there Guard checks each request ahead of its route.
 * HTTP threads queue new samplers under the mutex and make the eventfd readable; Attend joins the
 * queued ones and drops the stopped ones. Stop ends the HTTP side first, so its own last Attend
 * runs with no handler left to queue more.
 */
#include "guard.h"
#include "reply.h"
#include "state.h"

#include "turns.h"

#include <arpa/inet.h>
#include <cstdio>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace live {

namespace {

// Streams at once: each holds one of the HTTP server's threads.
constexpr std::size_t THREADS = 24;

bool SplitListen(const std::string &where, std::string &host, int &port)
{
    // The last colon splits, so those of an IPv6 address stay in the host: [::1]:8080 gives ::1
    // and 8080.
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = where.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    try {
        std::size_t used = 0;
        port = std::stoi(where.substr(colon + 1), &used);
        // The number must fill the whole tail: 80x stops after 2 of 3 characters and fails. An
        // empty tail or one too big for an int makes stoi throw, which also ends as false. Port 0
        // passes and means any free port.
        return used == where.size() - colon - 1 && port >= 0 && port <= 65535;
    } catch (...) {
        return false;
    }
}

bool IsLoopbackHost(const std::string &host)
{
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Host on every request, the token and Origin on the API's and the page's.
httplib::Server::HandlerResponse Guard(const LiveView::State &s, const httplib::Request &request,
                                       httplib::Response &response)
{
    const auto refuse = [&](int status, const std::string &why) {
        response.status = status;
        response.set_content(JsonLine(Json{{"error", why}}), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    };
    // Tested before the path, so a request under a foreign name gets no static file either. A
    // browser sends the name it was given here, whatever address that name resolves to.
    if (!HostAllowed(s.hosts, request.get_header_value("Host")))
        return refuse(403,
                      "this server is not reached by the name " + request.get_header_value("Host"));
    const bool guarded = request.path == "/" || request.path.rfind("/api/", 0) == 0;
    if (!guarded)
        return httplib::Server::HandlerResponse::Unhandled;
    // The header wins; the query parameter is for a plain URL, which can't set one.
    std::string given = request.get_header_value("X-Uartmem-Token");
    if (given.empty() && request.has_param("token"))
        given = request.get_param_value("token");
    if (!SameToken(s.token, given))
        return refuse(401,
                      "the token is missing or wrong: open the URL that uartmem serve printed");
    if (!OriginAllowed(s.hosts, request.get_header_value("Origin")))
        return refuse(403, "a request from the page of another site (Origin " +
                               request.get_header_value("Origin") + ") is refused");
    return httplib::Server::HandlerResponse::Unhandled;
}

// Every name a browser may reach a server listening on all addresses by:
// the loopback names, this machine's name, and each of its addresses.
std::vector<std::string> LocalHosts(unsigned port)
{
    std::vector<std::string> hosts = HostsFor("127.0.0.1", port);
    char name[256] = {};
    // The last byte of the zeroed buffer is held back, so a cut name still ends in a null.
    if (gethostname(name, sizeof name - 1) == 0)
        hosts.push_back(std::string(name) + ":" + std::to_string(port));
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return hosts;
    for (const ifaddrs *a = all; a != nullptr; a = a->ifa_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // An interface may have no address. Families other than IPv4 and IPv6 leave text empty and
        // add nothing.
        if (a->ifa_addr == nullptr)
            continue;
        if (a->ifa_addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr, text,
                      sizeof text);
        else if (a->ifa_addr->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(a->ifa_addr)->sin6_addr,
                      text, sizeof text);
        if (text[0] != '\0')
            for (const std::string &h : HostsFor(text, port))
                hosts.push_back(h);
    }
    freeifaddrs(all);
    return hosts;
}

} // namespace

void LiveView::State::Wake()
{
    // An eventfd adds up its writes and one read takes the sum, so many wakes before a pass cost
    // one pass.
    const std::uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {
        // Already pending: the server's thread will look.
    }
}

std::shared_ptr<Sampler> LiveView::State::NewSampler(std::vector<std::uint32_t> words)
{
    auto sampler = std::make_shared<Sampler>(std::move(words), options.window, [this] { Wake(); });
    {
        std::lock_guard<std::mutex> lock(mutex);
        toJoin.push_back(sampler);
    }
    // Comes after the push and outside the lock, so the pass it causes finds the sampler and
    // needn't wait for this thread.
    Wake();
    return sampler;
}

LiveView::LiveView() : state_(std::make_unique<State>()) {}

// Defined where State is complete, as unique_ptr needs. After a successful Start, Stop must run
// first: destroying a std::thread that is still joinable terminates the program.
LiveView::~LiveView() = default;

bool LiveView::Start(const LiveOptions &options)
{
    State &s = *state_;
    s.options = options;
    std::string host;
    int port = 0;
    if (!SplitListen(options.listen, host, port)) {
        std::fprintf(stderr, "uartmem serve: --http %s is not HOST:PORT\n", options.listen.c_str());
        return false;
    }
    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.token = NewToken();
    // A stream keeps its thread until it ends; with at most 16 streams, 8 of the 24 threads stay
    // free for other requests. The HTTP server deletes the pool.
    s.http.new_task_queue = [] { return new httplib::ThreadPool(THREADS); };
    s.http.set_pre_routing_handler(
        [&s](const httplib::Request &q, httplib::Response &r) { return Guard(s, q, r); });
    s.http.set_payload_max_length(64 * 1024);
    Routes(s);
    // Binding apart from listening gives the real port before a request is handled; the host list
    // and the printed URL need it when port 0 was asked for.
    const int bound = port == 0                         ? s.http.bind_to_any_port(host)
                      : s.http.bind_to_port(host, port) ? port
                                                        : -1;
    if (s.wake < 0 || bound < 0) {
        std::fprintf(stderr, "uartmem serve: cannot listen on %s for --http\n",
                     options.listen.c_str());
        return false;
    }
    s.hosts = HostsFor(host, static_cast<unsigned>(bound));
    if (host.empty() || host == "0.0.0.0" || host == "::")
        s.hosts = LocalHosts(static_cast<unsigned>(bound));
    if (!IsLoopbackHost(host))
        std::fprintf(stderr,
                     "uartmem serve: warning: %s is not a loopback address: anyone who can reach "
                     "it and has the token can read and write the board's memory (an SSH tunnel "
                     "to a loopback address is safer)\n",
                     options.listen.c_str());
    std::printf("http http://%s/?token=%s\n", s.hosts.front().c_str(), s.token.c_str());
    std::fflush(stdout);
    // Started last, because handlers read options, token and hosts without a lock.
    s.thread = std::thread([&s] { s.http.listen_after_bind(); });
    return true;
}

int LiveView::WakeFd() const
{
    return state_->wake;
}

void LiveView::Attend(Turns &turns)
{
    State &s = *state_;
    std::uint64_t count = 0;
    // Emptied before the lists are looked at: a wake that comes during the pass leaves the
    // descriptor readable and brings another pass.
    if (read(s.wake, &count, sizeof count) < 0) {
        // Nothing pending: a pass came first.
    }
    // The board's client joins on the first pass. Stop calls Attend before it looks up this id, so
    // the id exists even if no pass ran earlier.
    if (s.ids.find(&s.board) == s.ids.end())
        s.ids[&s.board] = turns.Join(s.board);
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto &sampler : s.toJoin) {
        s.ids[sampler.get()] = turns.Join(*sampler);
        s.joined.push_back(sampler);
    }
    s.toJoin.clear();
    for (std::size_t k = 0; k < s.joined.size();) {
        // A sampler stopped while still queued joins above and leaves here in the same pass. After
        // an erase k stays, as the next element has moved into its place.
        if (s.joined[k]->Stopped()) {
            turns.Leave(s.ids[s.joined[k].get()]);
            s.ids.erase(s.joined[k].get());
            s.joined.erase(s.joined.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
}

void LiveView::Stop(Turns &turns)
{
    State &s = *state_;
    // Stream providers test this after each sleep and end, which frees their threads for the join
    // below.
    s.stopping = true;
    s.board.Close();
    s.http.stop();
    if (s.thread.joinable())
        s.thread.join();
    for (auto &sampler : s.joined)
        sampler->Stop();
    Attend(turns);
    turns.Leave(s.ids[&s.board]);
    if (s.wake >= 0)
        close(s.wake);
    s.wake = -1;
}

} // namespace live
