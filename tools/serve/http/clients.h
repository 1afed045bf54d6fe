// The live view's clients of the board, in the server's own process: each
// a Requester taking turns on the line with the server's other clients.
// Their requests are made on the HTTP server's threads and taken on the
// server's thread; a mutex each stands between.
#ifndef UARTMEM_SERVE_HTTP_CLIENTS_H
#define UARTMEM_SERVE_HTTP_CLIENTS_H

#include "turns.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace live {

using Words = std::map<std::uint32_t, std::uint32_t>;

// One-off reads and writes (the API's and the page's), each call waiting
// for its answers.
class Board : public Requester {
public:
    explicit Board(std::function<void()> wake) : wake_(std::move(wake)) {}
    // The words at addresses; false with error when one failed or the line
    // didn't answer within timeout.
    bool Read(const std::vector<std::uint32_t> &addresses, Words &out, std::string &error,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Sends the writes, in order; true once the line has taken them all.
    bool Write(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &writes,
               std::string &error,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // The server has stopped: every call waiting gives up.
    void Close();

    bool Ready() const override;
    void Give(std::size_t most, std::vector<MemoryCommand> &out) override;
    void Answered(const WindowReply &reply) override;

private:
    struct Job {
        std::vector<MemoryCommand> records;
        std::size_t given = 0, answered = 0, reads = 0;
        Words words;
        bool failed = false, done = false;
    };
    bool Run(Job &job, std::chrono::milliseconds timeout, std::string &error);

    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job *> jobs_; // given in order; a job leaves once done
    bool closed_ = false;
};

// A sample of the watched words: when it was complete (host clock, ms
// since the epoch), and each word, or failed.
struct Sample {
    double ms = 0;
    std::vector<std::uint32_t> words;
    bool ok = true;
};

// Reads its words again and again, as fast as its turns allow, keeping the
// last samples in a ring: one a page's stream.
class Sampler : public Requester {
public:
    static constexpr std::size_t RING = 8192;

    Sampler(std::vector<std::uint32_t> words, std::int32_t window, std::function<void()> wake);
    // The samples after `next` (counted from the first ever taken), at most
    // `most`; next moves past them. dropped: how many the ring lost first.
    std::vector<Sample> Since(std::uint64_t &next, std::size_t most, std::uint64_t &dropped);
    // Samples a second over the last second or so.
    double Rate() const;
    void Stop();
    bool Stopped() const;

    bool Ready() const override;
    void Give(std::size_t most, std::vector<MemoryCommand> &out) override;
    void Answered(const WindowReply &reply) override;

private:
    const std::vector<std::uint32_t> words_;
    // Samples in flight at once: the next one's reads go out while the
    // last replies of this one come back, so the line never idles between;
    // for a few words, enough samples to fill the window twice.
    const std::size_t depth_;
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::size_t given_ = 0;     // reads of the samples in flight given
    std::size_t answered_ = 0;  // answers to the oldest of them
    std::deque<Sample> taking_; // the samples in flight, oldest first
    std::deque<Sample> ring_;
    std::uint64_t taken_ = 0;   // samples ever completed
    std::deque<double> recent_; // completion times within the last second
    bool stopped_ = false;
};

} // namespace live

#endif
