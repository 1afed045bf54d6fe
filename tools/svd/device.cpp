#include "device.h"

namespace svd {

bool Readable(Access a)
{
    return a != Access::WRITE_ONLY && a != Access::WRITE_ONCE;
}

bool Writable(Access a)
{
    return a != Access::READ_ONLY;
}

const char *NameOf(Access a)
{
    switch (a) {
    case Access::READ_ONLY: return "read-only";
    case Access::WRITE_ONLY: return "write-only";
    case Access::WRITE_ONCE: return "writeOnce";
    case Access::READ_WRITE_ONCE: return "read-writeOnce";
    default: return "read-write";
    }
}

} // namespace svd
