// The benchmark's figures for keeping the line busy: system calls a word
// beside a bare pipelined loop, one exchange at a time against the line's
// and the line model's limits, windows over the USB adapters' presets, and
// whole jobs through the tool. Each ratio is measured in one run.
#ifndef UARTMEM_BENCH_LINE_FIGURES_H
#define UARTMEM_BENCH_LINE_FIGURES_H

#include <string>

// The sim and the tool the figures are measured with, and the ones a change
// replaced (empty: none): measured beside them, row for row in one run, so
// that before and after meet the same machine.
struct Programs {
    std::string sim, tool, beforeSim, beforeTool;
};

// The 1-minute load average, for the figures' caption.
double LoadAverage();

// System calls a word of a window-8 block read (this thread's, counted by
// the kernel's syscall tracepoint), the library beside a bare loop.
int SyscallsPerWord(const std::string &simPath);
// ReadMemory one at a time against the line's limit, and against the line
// model's own where an adapter's timer is in the way.
int OneAtATime(const Programs &programs, double seconds);
// Block reads at 921600 over windows, direct and behind each adapter preset.
int WindowsOverAdapters(const Programs &programs, double seconds);
// dump, verify and load through the tool, as fractions of the line's limit.
int JobsThroughTheTool(const Programs &programs, int runs);

#endif
