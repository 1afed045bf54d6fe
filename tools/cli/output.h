// Where the tool's results go, apart from the library's lines.
#ifndef UARTMEM_CLI_OUTPUT_H
#define UARTMEM_CLI_OUTPUT_H

#include <cstdio>

// Moves the library's lines (which it prints on the C runtime's stdout) to
// standard error and keeps the original standard output for the tool's
// results, so that `uartmem read ... > values.txt` holds values only.
// This works where the tool and the library share one C runtime (glibc;
// msvcrt.dll for the MinGW builds); a library built on a runtime of its own
// (MSVC's /MT) keeps printing on the original standard output.
// Call once, before the first call into the library.
void SeparateResults();

// The stream for results: the original standard output.
std::FILE *Results();

// Whether results go to a terminal; if so, makes it take the VT100 codes
// that move the cursor and mark text (Windows' console needs asking).
bool ResultsOnATerminal();
// The lines of the terminal that results go to, asked each time (it may be
// resized); 0 when unknown.
unsigned ResultsRows();

#endif
