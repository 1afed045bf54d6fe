#include "clients.h"

#include "protocol/record.h"

#include <algorithm>

namespace live {

namespace {

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

} // namespace

bool Board::Run(Job &job, std::chrono::milliseconds timeout, std::string &error)
{
    for (const MemoryCommand &r : job.records)
        job.reads += r.code == UARTMEM_CMD_READ;
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
        error = "the server is stopping";
        return false;
    }
    jobs_.push_back(&job);
    lock.unlock();
    wake_();
    lock.lock();
    const bool done = changed_.wait_for(lock, timeout, [&] { return job.done || closed_; });
    if (!job.done) {
        // Its answers are no one's now: it leaves the queue; what it has in
        // flight is answered into the job behind it, so it stays until then.
        job.failed = true;
        job.records.resize(job.given);
        job.reads = static_cast<std::size_t>(
            std::count_if(job.records.begin(), job.records.end(),
                          [](const MemoryCommand &r) { return r.code == UARTMEM_CMD_READ; }));
        changed_.wait(lock, [&] { return job.answered == job.reads || closed_; });
        jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), &job), jobs_.end());
        error = done ? "the server is stopping" : "the board did not answer in time";
        return false;
    }
    if (job.failed)
        error = "the board did not answer (a read failed)";
    return !job.failed;
}

bool Board::Read(const std::vector<std::uint32_t> &addresses, Words &out, std::string &error,
                 std::chrono::milliseconds timeout)
{
    Job job;
    for (std::uint32_t a : addresses)
        job.records.push_back({UARTMEM_CMD_READ, a, 0});
    if (!Run(job, timeout, error))
        return false;
    out = job.words;
    return true;
}

bool Board::Write(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &writes,
                  std::string &error, std::chrono::milliseconds timeout)
{
    Job job;
    for (const auto &w : writes)
        job.records.push_back({UARTMEM_CMD_WRITE, w.first, w.second});
    return Run(job, timeout, error);
}

void Board::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool Board::Ready() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Job *j : jobs_)
        if (j->given < j->records.size())
            return true;
    return false;
}

void Board::Give(std::size_t most, std::vector<MemoryCommand> &out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Job *j : jobs_) {
        while (most > 0 && j->given < j->records.size()) {
            out.push_back(j->records[j->given++]);
            --most;
        }
        // A job of writes only is done once the line has them.
        if (j->reads == 0 && j->given == j->records.size() && !j->done) {
            j->done = true;
            changed_.notify_all();
        }
    }
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                               [](const Job *j) { return j->done && j->reads == 0; }),
                jobs_.end());
}

void Board::Answered(const WindowReply &reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers come in the order the reads were given: to the first job
    // with one outstanding.
    for (Job *j : jobs_) {
        if (j->answered == j->reads)
            continue;
        ++j->answered;
        if (reply.how == UART_REPLY_OK)
            j->words[reply.address] = reply.whole.data;
        else
            j->failed = true;
        if (j->answered == j->reads && j->given == j->records.size()) {
            j->done = true;
            jobs_.erase(std::find(jobs_.begin(), jobs_.end(), j));
        }
        changed_.notify_all();
        return;
    }
}

Sampler::Sampler(std::vector<std::uint32_t> words, std::int32_t window, std::function<void()> wake)
    : words_(std::move(words)),
      depth_(std::max<std::size_t>(
          2, (2 * static_cast<std::size_t>(std::max(window, 1)) + words_.size() - 1) /
                 std::max<std::size_t>(words_.size(), 1))),
      wake_(std::move(wake))
{
}

std::vector<Sample> Sampler::Since(std::uint64_t &next, std::size_t most, std::uint64_t &dropped)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t first = taken_ - ring_.size();
    dropped = next < first ? first - next : 0;
    next = std::max(next, first);
    std::vector<Sample> out;
    for (; next < taken_ && out.size() < most; ++next)
        out.push_back(ring_[static_cast<std::size_t>(next - first)]);
    return out;
}

double Sampler::Rate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (recent_.size() < 2)
        return 0;
    const double span = recent_.back() - recent_.front();
    return span > 0 ? 1000.0 * static_cast<double>(recent_.size() - 1) / span : 0;
}

void Sampler::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
}

bool Sampler::Stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

bool Sampler::Ready() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_ && !words_.empty() && given_ < depth_ * words_.size();
}

void Sampler::Give(std::size_t most, std::vector<MemoryCommand> &out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t n = words_.size();
    for (; most > 0 && given_ < depth_ * n; --most, ++given_) {
        if (given_ % n == 0)
            taking_.push_back(Sample{0, std::vector<std::uint32_t>(n), true});
        out.push_back({UARTMEM_CMD_READ, words_[given_ % n], 0});
    }
}

void Sampler::Answered(const WindowReply &reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (taking_.empty())
        return;
    Sample &sample = taking_.front();
    const std::size_t k = answered_++;
    if (reply.how == UART_REPLY_OK)
        sample.words[k] = reply.whole.data;
    else
        sample.ok = false;
    if (answered_ < words_.size())
        return;
    sample.ms = NowMs();
    recent_.push_back(sample.ms);
    while (recent_.size() > 2 && recent_.back() - recent_.front() > 1000)
        recent_.pop_front();
    ring_.push_back(std::move(sample));
    taking_.pop_front();
    if (ring_.size() > RING)
        ring_.pop_front();
    ++taken_;
    answered_ = 0;
    given_ -= words_.size();
    wake_(); // room for the next sample: the server's wait ends for it
}

} // namespace live
