#include "command_line.h"

#include <cstdio>

namespace tools {

std::optional<int> ParseCommandLine(CLI::App &app, const char *program, int argc, char **argv)
{
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e); // help or version, on stdout
        return UsageFailure(program, e.what());
    }
}

int UsageFailure(const std::string &program, const std::string &message, const std::string &help)
{
    std::fprintf(stderr, "%s: %s\nsee '%s --help'\n", program.c_str(), message.c_str(),
                 (help.empty() ? program : help).c_str());
    return 2;
}

} // namespace tools
