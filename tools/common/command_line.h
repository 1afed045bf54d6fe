// One way for every program here to take its command line.
#ifndef UARTMEM_TOOLS_COMMAND_LINE_H
#define UARTMEM_TOOLS_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace tools {

// Parses into app. Nothing when the program is to go on; else the exit code:
// 0 after --help or --version, 2 after a usage error, which is one line on
// stderr and a pointer to --help.
std::optional<int> ParseCommandLine(CLI::App &app, const char *program, int argc, char **argv);

// A usage error as every program here gives one: "PROGRAM: MESSAGE" and
// "see 'HELP --help'" on stderr (HELP: the program, or one of its commands).
// Gives the exit code, 2.
int UsageFailure(const std::string &program, const std::string &message,
                 const std::string &help = "");

} // namespace tools

#endif
