#include "command_line.h"

#include <cctype>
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
        return UsageFailure(program, UsageMessage(e));
    }
}

std::string UsageMessage(const CLI::Error &e)
{
    std::string text = e.what();
    if (text.rfind("A subcommand is required", 0) == 0)
        return "no command given";
    // "The following arguments ...", "Could not convert ...": ours start in
    // lower case; a name in capitals ("ADDR is required") keeps its case.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

int UsageFailure(const std::string &program, const std::string &message, const std::string &help)
{
    std::fprintf(stderr, "%s: %s\nsee '%s --help'\n", program.c_str(), message.c_str(),
                 (help.empty() ? program : help).c_str());
    return USAGE;
}

int Failure(const std::string &program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    return FAILED;
}

} // namespace tools
