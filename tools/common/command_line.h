// One way for every program here to take its command line and to end:
// the same exit codes, the same message style ("PROGRAM: what happened" on
// stderr, one line), results alone on stdout.
#ifndef UARTMEM_TOOLS_COMMAND_LINE_H
#define UARTMEM_TOOLS_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace tools {

// What every program here exits with.
enum Exit : int {
    DONE = 0,          // it did what it was asked
    FAILED = 1,        // it could not (a port, a file, the target): said on stderr
    USAGE = 2,         // the command line or an input can't be acted on: nothing was done
    INTERRUPTED = 130, // Ctrl-C (SIGINT) ended it, as the shell reports a signal's end
};

// Parses into app. Nothing when the program is to go on; else the exit code:
// 0 after --help or --version, 2 after a usage error, which is one line on
// stderr and a pointer to --help.
std::optional<int> ParseCommandLine(CLI::App &app, const char *program, int argc, char **argv);

// CLI11's message for a parse error, in the style of the programs' own:
// starting in lower case, "no command given" for a missing subcommand.
std::string UsageMessage(const CLI::Error &e);

// A usage error as every program here gives one: "PROGRAM: MESSAGE" and
// "see 'HELP --help'" on stderr (HELP: the program, or one of its commands).
// Gives the exit code, 2.
int UsageFailure(const std::string &program, const std::string &message,
                 const std::string &help = "");

// A failure: "PROGRAM: MESSAGE" on stderr. Gives the exit code, 1.
int Failure(const std::string &program, const std::string &message);

} // namespace tools

#endif
