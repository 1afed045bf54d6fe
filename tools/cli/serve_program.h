// uartmem-serve, the program beside the tool that `uartmem serve` runs.
#ifndef UARTMEM_CLI_SERVE_PROGRAM_H
#define UARTMEM_CLI_SERVE_PROGRAM_H

#include <string>
#include <vector>

// Its path: beside the tool's own.
std::string ServeProgram();

// Runs it with these arguments (after its name), its standard output the
// tool's results, and gives its exit code; 1, said on stderr, when it
// can't be run. On Linux it takes the tool's place (and so returns only
// when it couldn't); on Windows the tool waits for it, and it ends with
// the tool.
int RunServeProgram(const std::vector<std::string> &args);

#endif
