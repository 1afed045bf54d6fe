#include "ranges.h"

#include "exchanges.h"
#include "interrupt.h"
#include "progress.h"
#include "uartmem.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool StoppedAt(const RangeShow &show, std::uint32_t address)
{
    if (show.stop == nullptr || !Interrupted())
        return false;
    std::fprintf(stderr, "uartmem: %s stopped at 0x%08x\n", show.stop, static_cast<unsigned>(address));
    return true;
}

} // namespace

bool ReadRange(const Session &s, std::uint32_t address, std::uint32_t words, const Sink &sink,
               RangeShow show)
{
    Progress bar(words, show.bar && s.progress, ReadRate(s));
    std::uint32_t values[CHUNK];
    for (std::uint32_t i = 0; i < words; i += CHUNK) {
        const std::uint32_t n = std::min(CHUNK, words - i);
        const std::uint32_t at = address + 4 * i;
        const std::uint32_t got = ReadBlock(s, at, values, n);
        if (got > 0 && !sink(at, values, got))
            return false;
        if (got < n)
            return false;
        bar.Update(i + n);
        if (i + n < words && StoppedAt(show, at + 4 * n))
            return false;
    }
    return true;
}

// Writes are not acknowledged and lines buffer them (a pseudo-terminal or a
// network hop holds seconds' worth), so the library reads back the last word
// of every group of writes as it goes: the backlog stays short, a target
// that drops writes shows, and the range ends only once every word has
// landed. With a window, the writes go on while those reads are in flight.
bool WriteRange(const Session &s, std::uint32_t address, std::uint32_t words, const Source &source,
                RangeShow show)
{
    // Each call ends with its last read-back's reply, so a call holds some
    // two seconds of line, for the bar to move.
    constexpr std::size_t GROUP = UARTMEM_GROUP_WORDS, MOST_GROUPS = 64;
    const std::size_t groups =
        std::min(MOST_GROUPS, std::max({static_cast<std::size_t>(WriteRate(s) * 2) / GROUP,
                                        4 * static_cast<std::size_t>(s.window), std::size_t{1}}));
    const std::uint32_t chunk = static_cast<std::uint32_t>(groups * GROUP);
    std::vector<std::uint32_t> values(std::min(chunk, words));
    std::uint32_t backs[MOST_GROUPS];
    Progress bar(words, show.bar && s.progress, WriteRate(s));
    for (std::uint32_t i = 0; i < words; i += chunk) {
        const std::uint32_t n = std::min(chunk, words - i);
        const std::uint32_t at = address + 4 * i;
        if (!source(values.data(), n))
            return false;
        const std::int32_t got = WriteMemoryBlockReadBack(at, values.data(), static_cast<std::int32_t>(n),
                                                          backs, std::min<std::int32_t>(s.window, 64));
        const std::uint32_t done = got < 0 ? 0 : static_cast<std::uint32_t>(got);
        for (std::uint32_t g = 0; g * GROUP < done; ++g) {
            const std::uint32_t last = static_cast<std::uint32_t>(std::min<std::size_t>(g * GROUP + GROUP, n) - 1);
            if (!SameAsWritten(at + 4 * last, backs[g], values[last]))
                return false;
        }
        if (done < n) {
            std::fprintf(stderr, "uartmem: write at 0x%08x failed\n", static_cast<unsigned>(at + 4 * done));
            return false;
        }
        bar.Update(i + n);
        if (i + n < words && StoppedAt(show, at + 4 * n))
            return false;
    }
    return true;
}
