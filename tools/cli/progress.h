// A progress bar on standard error, for transfers that take a while.
#ifndef UARTMEM_CLI_PROGRESS_H
#define UARTMEM_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>

class Progress {
public:
    // Shows nothing unless enabled (standard error is a terminal and not -q).
    Progress(std::uint32_t totalWords, bool enabled);
    ~Progress();
    void Update(std::uint32_t doneWords);

private:
    void Draw(std::uint32_t doneWords);

    std::uint32_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// Whether a bar belongs on this standard error.
bool StderrIsTerminal();

#endif
