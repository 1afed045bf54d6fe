// What the port's USB adapter costs the line, said once on stderr after the
// open: a window too small to fill a fast line when replies come in packets,
// and an FTDI latency timer that could not be lowered, which one exchange
// at a time waits for.
#ifndef UARTMEM_CLI_LINE_ADVICE_H
#define UARTMEM_CLI_LINE_ADVICE_H

#include <cstdint>
#include <string>

struct AdapterFacts {
    bool usb = false;    // replies come in USB packets
    bool ftdi = false;   // an FTDI chip, whose latency timer holds part packets
    int latencyMs = -1;  // that timer as its driver has it now; -1: not known
    std::string lowerIt; // how to lower it
};

// What this system says of the adapter behind a port (-p's name).
AdapterFacts FactsOf(const std::string &port);
#ifndef _WIN32
// The same from a sysfs tree and a /dev tree at these roots.
AdapterFacts FactsIn(const std::string &sysRoot, const std::string &devRoot,
                     const std::string &port);
#endif

// The advice's lines, "" for none.
std::string LineAdvice(const std::string &port, const AdapterFacts &facts, std::int32_t baud,
                       std::int32_t window);
// Prints it, once a run.
void AdviseOnTheLine(const std::string &port, std::int32_t baud, std::int32_t window);

#endif
