// How long the tool's block calls are. Each call ends with its window
// drained and, behind a USB adapter, a part-filled packet waiting for the
// adapter's timer tick: up to a tick a call, so calls must be long for the
// line to stay full. The progress bar and Ctrl-C are served between calls,
// so they must not be too long either.
#ifndef UARTMEM_CLI_CALL_LENGTH_H
#define UARTMEM_CLI_CALL_LENGTH_H

#include <cstdint>

// What a block call costs, from the calls so far: a fixed part at its ends
// and a part a word. Two calls of quite different lengths tell the parts
// apart; from one, the fixed part is what it took beyond the line's limit.
class CallCost {
public:
    // limit: the words a second the line allows with the session's window;
    // one at a time (window 1) a call's end costs what each word does.
    CallCost(double limit, bool pipelined) : limit_(limit), pipelined_(pipelined) {}
    void Took(std::uint32_t words, double seconds);
    // The next call's length in words. The first is short (the rate a line
    // really gives is not known until it has been seen: one read at a time
    // behind an adapter gets a word a tick); the others hold SLICE seconds
    // at the rate the last one got, or longer where a call's ends cost more,
    // so that they cost at most a hundredth of the time, up to LONGEST.
    std::uint32_t Next() const;

    static constexpr double FIRST = 0.1, SLICE = 0.8, LONGEST = 2.5, ENDS_SHARE = 0.01;
    static constexpr std::uint32_t FEWEST = 16;

private:
    double limit_;
    bool pipelined_;
    std::uint32_t n_ = 0, lastN_ = 0;
    double seconds_ = 0, lastSeconds_ = 0;
};

#endif
