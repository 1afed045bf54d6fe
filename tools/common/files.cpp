#include "files.h"

#include <cerrno>
#include <cstdio>

namespace tools {

int ReadWholeFile(const std::string &file, std::vector<char> &bytes, std::size_t most)
{
    std::FILE *in = std::fopen(file.c_str(), "rb");
    if (in == nullptr)
        return errno;
    char buffer[65536];
    std::size_t n;
    while (bytes.size() <= most && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    const int error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    return error;
}

} // namespace tools
