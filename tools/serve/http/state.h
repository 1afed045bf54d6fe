// What the live view's files share: its options, its clients, and the
// queue of clients for the server's thread to join and leave.
#ifndef UARTMEM_SERVE_HTTP_STATE_H
#define UARTMEM_SERVE_HTTP_STATE_H

#include "clients.h"
#include "live.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace live {

struct LiveView::State {
    LiveOptions options;
    std::string token;
    std::vector<std::string> hosts; // what Host and Origin may name
    httplib::Server http;
    std::thread thread;
    int wake = -1; // an eventfd: the server's thread has work
    std::atomic<bool> stopping{false};

    Board board{[this] { Wake(); }};
    std::mutex mutex; // over the lists below
    std::vector<std::shared_ptr<Sampler>> toJoin, joined;
    std::map<const Requester *, std::uint32_t> ids;
    std::size_t streams = 0;

    void Wake();
    // A stream's sampler, joined by the server's thread before long.
    std::shared_ptr<Sampler> NewSampler(std::vector<std::uint32_t> words);
};

// The routes of the API and the page.
void Routes(LiveView::State &s);
// GET /api/stream: samples of the named set, as Server-Sent Events.
void Stream(LiveView::State &s, const httplib::Request &request, httplib::Response &response);
// The page's files, built into the program.
bool WebFile(const std::string &path, std::string &body, std::string &type);

} // namespace live

#endif
