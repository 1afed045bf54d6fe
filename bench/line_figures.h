// The benchmark's figures for keeping the line busy: system calls a word
// beside a bare pipelined loop, one exchange at a time against the line's
// and the line model's limits, windows over the USB adapters' presets, and
// whole jobs through the tool. Each ratio is measured in one run.
#ifndef UARTMEM_BENCH_LINE_FIGURES_H
#define UARTMEM_BENCH_LINE_FIGURES_H

#include <string>

// System calls a word of a window-8 block read (this thread's, counted by
// the kernel's syscall tracepoint), the library beside a bare loop.
int SyscallsPerWord(const std::string &simPath);
// ReadMemory one at a time against the line's limit, and against the line
// model's own where an adapter's timer is in the way.
int OneAtATime(const std::string &simPath, double seconds);
// Block reads at 921600 over windows, direct and behind each adapter preset.
int WindowsOverAdapters(const std::string &simPath, double seconds);
// dump, verify and load through the tool, as fractions of the line's limit.
int JobsThroughTheTool(const std::string &simPath, const std::string &toolPath, int runs);

#endif
