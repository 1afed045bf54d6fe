#include "output_file.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

bool WriteError(const std::string &file, int error)
{
    std::fprintf(stderr, "uartmem: cannot write %s: %s\n", file.c_str(), std::strerror(error));
    return false;
}

// Moves from over to, replacing what is there.
bool Replace(const std::string &from, const std::string &to)
{
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

} // namespace

bool OutputFile::Open(const std::string &file)
{
    // Written beside the target and renamed into place.
    file_ = file;
    partial_ = file + ".part";
    out_ = std::fopen(partial_.c_str(), "wb");
    return out_ != nullptr || WriteError(file_, errno);
}

bool OutputFile::Commit()
{
    std::FILE *out = out_;
    out_ = nullptr;
    bool done = std::fclose(out) == 0 || WriteError(file_, errno);
    if (done && !Replace(partial_, file_))
        done = WriteError(file_, errno);
    if (!done)
        std::remove(partial_.c_str());
    partial_.clear();
    return done;
}

OutputFile::~OutputFile()
{
    if (out_ != nullptr)
        std::fclose(out_);
    if (!partial_.empty())
        std::remove(partial_.c_str());
}
