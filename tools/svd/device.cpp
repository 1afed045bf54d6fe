#include "device.h"

#include <algorithm>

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
    case Access::READ_ONLY:
        return "read-only";
    case Access::WRITE_ONLY:
        return "write-only";
    case Access::WRITE_ONCE:
        return "writeOnce";
    case Access::READ_WRITE_ONCE:
        return "read-writeOnce";
    default:
        return "read-write";
    }
}

const char *NameOf(WriteEffect e)
{
    switch (e) {
    case WriteEffect::ONE_TO_CLEAR:
        return "oneToClear";
    case WriteEffect::ONE_TO_SET:
        return "oneToSet";
    case WriteEffect::ONE_TO_TOGGLE:
        return "oneToToggle";
    case WriteEffect::ZERO_TO_CLEAR:
        return "zeroToClear";
    case WriteEffect::ZERO_TO_SET:
        return "zeroToSet";
    case WriteEffect::ZERO_TO_TOGGLE:
        return "zeroToToggle";
    case WriteEffect::CLEAR:
        return "clear";
    case WriteEffect::SET:
        return "set";
    default:
        return "modify";
    }
}

const char *NameOf(ReadEffect e)
{
    switch (e) {
    case ReadEffect::CLEAR:
        return "clear";
    case ReadEffect::SET:
        return "set";
    case ReadEffect::MODIFY:
        return "modify";
    case ReadEffect::MODIFY_EXTERNAL:
        return "modifyExternal";
    default:
        return "none";
    }
}

bool ReadHasEffect(const Register &r)
{
    if (r.read != ReadEffect::NONE)
        return true;
    for (const Field &f : r.layout->fields)
        if (f.read != ReadEffect::NONE)
            return true;
    return false;
}

bool Exclusive(const Register &a, const Register &b)
{
    for (const View &x : a.views)
        for (const View &y : b.views)
            if (x.set == y.set && x.option != y.option)
                return true;
    return false;
}

void IndexWords(Device &device)
{
    device.byWord.clear();
    for (std::size_t i = 0; i < device.registers.size(); ++i) {
        const Register &r = device.registers[i];
        const std::uint64_t end = std::uint64_t{r.address} + r.size / 8;
        for (std::uint64_t word = r.address & ~3u; word < end; word += 4)
            device.byWord.emplace_back(static_cast<std::uint32_t>(word), i);
    }
    std::sort(device.byWord.begin(), device.byWord.end());
}

} // namespace svd
