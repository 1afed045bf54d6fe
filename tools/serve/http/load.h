// The files serve --http names things by: the SVD file's registers and the
// ELF file's typed variables, read once at start.
#ifndef UARTMEM_SERVE_HTTP_LOAD_H
#define UARTMEM_SERVE_HTTP_LOAD_H

#include "debuginfo/model.h"
#include "svd/device.h"

#include <string>

namespace live {

// Either file may be "" (none). False with error (one line, naming the
// file) when one can't be read; an ELF file without debug information
// gives no types and a warning on stderr, not a failure.
bool LoadFiles(const std::string &svdFile, const std::string &elfFile, svd::Device &device,
               debuginfo::Info &types, bool &typed, std::string &error);

} // namespace live

#endif
