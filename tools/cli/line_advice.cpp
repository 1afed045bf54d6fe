#include "line_advice.h"

#include <cstdio>

namespace {

// From this rate on, a USB packet's worth of replies leaves too few requests
// queued at the target to keep the line busy until the next packet comes.
constexpr std::int32_t PACKETS_MATTER_BAUD = 460800;
// The window that fills such a line (packets of 62 bytes, 16 ms timer).
constexpr std::int32_t PACKETS_WINDOW = 12;

} // namespace

std::string LineAdvice(const std::string &port, const AdapterFacts &facts, std::int32_t baud,
                       std::int32_t window)
{
    std::string advice;
    if (facts.ftdi && facts.latencyMs > 1 && window == 1) {
        const int ms = facts.latencyMs;
        advice += "uartmem: " + port + " is an FTDI adapter whose latency timer is " +
                  std::to_string(ms) + " ms: one exchange at a time waits for it, up to " +
                  std::to_string(ms) + " ms a word (about " + std::to_string(1000 / ms) +
                  " words a second); lower it (" + facts.lowerIt + ") or use a larger window (-w " +
                  std::to_string(PACKETS_WINDOW) + ")\n";
    }
    if (facts.usb && baud >= PACKETS_MATTER_BAUD && window < PACKETS_WINDOW) {
        advice += "uartmem: " + port + " gives replies in USB packets: at " + std::to_string(baud) +
                  " baud -w " + std::to_string(PACKETS_WINDOW) +
                  " or more keeps the line busy (-w " + std::to_string(window) +
                  " leaves it idle between packets)\n";
    }
    return advice;
}

void AdviseOnTheLine(const std::string &port, std::int32_t baud, std::int32_t window)
{
    static bool said = false;
    if (said)
        return;
    said = true;
    const std::string advice = LineAdvice(port, FactsOf(port), baud, window);
    std::fputs(advice.c_str(), stderr);
}
