// A build without elfutils' libdw (the Windows one): symbols keep working,
// types say plainly where to get them.
#include "debuginfo/reader.h"

namespace debuginfo {

bool Available()
{
    return false;
}

bool Parse(const std::uint8_t *, std::size_t, Info &info, std::string &error)
{
    info = Info{};
    error = "types from debug information need the Linux build of uartmem (this one has no "
            "DWARF reader); symbols work without them";
    return false;
}

} // namespace debuginfo
