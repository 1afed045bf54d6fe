// The tool's commands, on the library's exported functions only.
//
// Each command is one file under commands/ that defines a Command: its name,
// its line in --help, what of the line it uses, and a function that declares
// its arguments and options on its subcommand (bound to state of its own)
// and gives back the action to run once the command line is parsed. COMMANDS
// (commands.cpp) lists them in the order --help shows; main walks that table
// and nothing else, so a new command is a new file and one line there.
// Actions give the process's exit code: 0 done, 1 failed (the reason on
// stderr), 2 for input they can't act on (InputError, UsageError).
#ifndef UARTMEM_CLI_COMMANDS_H
#define UARTMEM_CLI_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace svd {
struct Device;
}
namespace image {
struct Symbol;
}
namespace debuginfo {
struct Info;
}

// Input the tool can't act on (a name the SVD file doesn't have, a value
// that doesn't fit): one line, exit 2, nothing sent.
struct InputError {
    std::string message;
};

struct Session {
    std::string port;
    bool progress = false;               // draw a bar on stderr for long transfers
    std::int32_t window = 1;             // read requests in flight
    std::int32_t baud = 115200;          // the line's rate
    const svd::Device *device = nullptr; // the register map, from svdFile
    std::string svdFile;
    const std::vector<image::Symbol> *symbols = nullptr; // the variables, from elfFile
    std::string elfFile;
    const debuginfo::Info *types =
        nullptr;          // the variables' types, from elfFile's debug information
    std::string typesWhy; // when there are none: why
    bool json = false;    // --json: one document on stdout (json.h)
    bool quiet = false;   // -q: no bar and no summary on stderr
};

using Action = std::function<int(const Session &)>;

// What of the serial line a command needs.
enum class Needs {
    NOTHING, // none of it: no line options, no SVD file (ports)
    OPTIONS, // the line options and the SVD file, but no port (regs)
    PORT,    // a port, refused before the action runs when none is given
};

struct Command {
    const char *name;
    const char *summary; // its line in --help
    Needs needs;
    Action (*declare)(CLI::App &command);
};

extern const Command *const COMMANDS[];
extern const std::size_t COMMAND_COUNT;

#endif
