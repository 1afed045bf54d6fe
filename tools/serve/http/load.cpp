/*
 * Fills a register model from an SVD file, then a type model from an ELF file, and tells through
 * typed whether the second may be used.
 */
#include "load.h"

#include "debuginfo/reader.h"
#include "files.h"
#include "svd/reader.h"

#include <cstdio>
#include <cstring>

namespace live {

bool LoadFiles(const std::string &svdFile, const std::string &elfFile, svd::Device &device,
               debuginfo::Info &types, bool &typed, std::string &error)
{
    // Cleared first, so each early return, with no ELF file or a failed read, leaves the caller
    // without types.
    typed = false;
    if (!svdFile.empty() && !svd::Load(svdFile, device, error))
        return false;
    if (elfFile.empty())
        return true;
    std::vector<char> bytes;
    if (const int failed = tools::ReadWholeFile(elfFile, bytes)) {
        error = "cannot read " + elfFile + ": " + std::strerror(failed);
        return false;
    }
    std::string why;
    typed = debuginfo::Parse(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
                             types, why);
    if (!typed)
        std::fprintf(stderr, "uartmem serve: warning: %s: %s: the live view has no variables\n",
                     elfFile.c_str(), why.c_str());
    return true;
}

} // namespace live
