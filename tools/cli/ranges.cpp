#include "ranges.h"

#include "call_length.h"
#include "exchanges.h"
#include "interrupt.h"
#include "progress.h"
#include "uartmem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Ctrl-C after the block in hand, unless that was the last.
bool StoppedAt(const RangeShow &show, std::uint32_t done, std::uint32_t address)
{
    if (show.stop == nullptr || !Interrupted() || (show.total != 0 && done >= show.total))
        return false;
    EndBarLine();
    std::fprintf(stderr, "uartmem: %s stopped at 0x%08x\n", show.stop,
                 static_cast<unsigned>(address));
    return true;
}

} // namespace

bool ReadRange(const Session &s, std::uint32_t address, std::uint32_t words, const Sink &sink,
               RangeShow show)
{
    std::uint32_t left = words;
    show.total = words;
    return ReadRange(
        s, address,
        [&](std::uint32_t most) {
            const std::uint32_t n = std::min(most, left);
            left -= n;
            return static_cast<std::int64_t>(n);
        },
        sink, show);
}

bool ReadRange(const Session &s, std::uint32_t address, const Wanted &wanted, const Sink &sink,
               RangeShow show)
{
    using Clock = std::chrono::steady_clock;
    Progress bar(show.total, show.bar && s.progress, ReadRate(s));
    std::vector<std::uint32_t> values;
    CallCost cost(ReadRate(s), s.window > 1);
    std::uint32_t done = 0, chunk = cost.Next();
    for (;;) {
        // No short call at the end, where the whole is known: its end would
        // cost as much as a whole call's.
        const std::uint32_t left = show.total > done ? show.total - done : 0;
        if (left > chunk && left - chunk < chunk / 2)
            chunk = left;
        const std::int64_t asked = wanted(chunk);
        if (asked <= 0)
            return asked == 0;
        const auto n = static_cast<std::uint32_t>(asked);
        const std::uint32_t at = address + 4 * done;
        values.resize(n);
        const Clock::time_point start = Clock::now();
        const std::uint32_t got = ReadBlock(s, at, values.data(), n);
        if (got > 0 && !sink(at, values.data(), got))
            return false;
        if (got < n)
            return false;
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        cost.Took(n, took);
        chunk = cost.Next();
        done += n;
        bar.Update(done);
        if (StoppedAt(show, done, at + 4 * n))
            return false;
    }
}

bool WriteRange(const Session &s, std::uint32_t address, std::uint32_t words, const Source &source,
                RangeShow show)
{
    std::uint32_t left = words;
    show.total = words;
    return WriteRange(
        s, address,
        [&](std::uint32_t *values, std::uint32_t most) -> std::int64_t {
            const std::uint32_t n = std::min(most, left);
            left -= n;
            return n == 0 || source(values, n) ? n : -1;
        },
        show);
}

// Writes are not acknowledged and lines buffer them (a pseudo-terminal or a
// network hop holds seconds' worth), so the library reads back the last word
// of every group of writes as it goes: the backlog stays short, a target
// that drops writes shows, and the range ends only once every word has
// landed. With a window, the writes go on while those reads are in flight.
bool WriteRange(const Session &s, std::uint32_t address, const Supply &supply, RangeShow show)
{
    // Each call ends with its last read-back's reply, so a call holds some
    // two seconds of line, for the bar to move.
    constexpr std::size_t GROUP = UARTMEM_GROUP_WORDS, MOST_GROUPS = 64;
    const std::size_t groups =
        std::min(MOST_GROUPS, std::max({static_cast<std::size_t>(WriteRate(s) * 2) / GROUP,
                                        4 * static_cast<std::size_t>(s.window), std::size_t{1}}));
    const auto chunk = static_cast<std::uint32_t>(groups * GROUP);
    std::vector<std::uint32_t> values(chunk);
    std::uint32_t backs[MOST_GROUPS];
    Progress bar(show.total, show.bar && s.progress, WriteRate(s));
    std::uint32_t done = 0;
    for (;;) {
        const std::int64_t given = supply(values.data(), chunk);
        if (given <= 0)
            return given == 0;
        const auto n = static_cast<std::uint32_t>(given);
        const std::uint32_t at = address + 4 * done;
        const std::int32_t got =
            WriteMemoryBlockReadBack(at, values.data(), static_cast<std::int32_t>(n), backs,
                                     std::min<std::int32_t>(s.window, 64));
        Answered(got);
        const std::uint32_t sent = got < 0 ? 0 : static_cast<std::uint32_t>(got);
        for (std::uint32_t g = 0; g * GROUP < sent; ++g) {
            const auto last =
                static_cast<std::uint32_t>(std::min<std::size_t>(g * GROUP + GROUP, n) - 1);
            if (!SameAsWritten(at + 4 * last, backs[g], values[last]))
                return false;
        }
        if (sent < n) {
            Failed("write", at + 4 * sent);
            return false;
        }
        done += n;
        bar.Update(done);
        if (StoppedAt(show, done, at + 4 * n))
            return false;
    }
}
