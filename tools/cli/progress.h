// A progress bar on standard error, for transfers that take a while.
#ifndef UARTMEM_CLI_PROGRESS_H
#define UARTMEM_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>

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

// Whether a bar belongs on this standard error.
bool StderrIsTerminal();

#endif
