// A progress bar on standard error, for transfers that take a while.
#ifndef UARTMEM_CLI_PROGRESS_H
#define UARTMEM_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // Shows nothing unless enabled (standard error is a terminal and not -q).
    // lineWordsPerSecond, what the line can carry, gives the time left until
    // the rate seen is worth more. It counts words, or the unit named.
    Progress(std::uint32_t totalWords, bool enabled, double lineWordsPerSecond,
             const char *unit = "words");
    ~Progress();
    void Update(std::uint32_t doneWords);

private:
    void Draw(std::uint32_t doneWords);

    std::uint32_t total_;
    bool enabled_;
    double lineRate_;
    const char *unit_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// The line a long job ends with on standard error: bytes, time and rate
// (16384 bytes in 17.2 s, 952 B/s), on a terminal or not, so that logs keep
// a record of the job; -q turns it off with the bar.
class Summary {
public:
    explicit Summary(bool enabled);
    // The job moved bytes and is done.
    void Done(std::uint64_t bytes) const;

private:
    bool enabled_;
    std::chrono::steady_clock::time_point start_;
};

// "16384 bytes", "250.0 KiB", "3.2 MiB": bytes until 100 KiB, then the unit
// that keeps the figure short. unit follows the figure ("B/s" for a rate).
std::string Amount(double bytes, const char *unit);

// Ends the line a bar is drawn on, if one is, so that a message after it
// starts a line of its own.
void EndBarLine();

// Whether a bar belongs on this standard error.
bool StderrIsTerminal();

#endif
