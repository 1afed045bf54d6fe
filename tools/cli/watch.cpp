#include "watch.h"

#include "exchanges.h"
#include "json.h"
#include "interrupt.h"
#include "numbers.h"
#include "output.h"
#include "registers.h"
#include "typed.h"
#include "svd/fields.h"

#include <chrono>
#include <ctime>

namespace {

// One poll's reading: the words read, and those that failed with why.
struct Sample {
    Words words;
    Failures failures;
};

// What Show gives, a line each.
std::vector<std::string> Lines(const std::vector<Named> &named, const Sample &now)
{
    std::vector<std::string> lines;
    for (const Named &n : named) {
        const std::string text = Show(n, now.words, &now.failures);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    return lines;
}

std::string Clock()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    return text;
}

// What fits on a screen of rows lines, the cursor's line below them kept
// free: more than that would push lines into the scrollback at each poll,
// and backing up could not reach them. A last line counts the rest.
std::vector<std::string> Fitted(std::vector<std::string> lines, unsigned rows)
{
    if (rows < 3 || lines.size() < rows)
        return lines;
    const std::size_t kept = rows - 2;
    const std::size_t rest = lines.size() - kept;
    lines.resize(kept);
    lines.push_back("... and " + std::to_string(rest) +
                    " more lines: a taller terminal, or fewer "
                    "names, shows them");
    return lines;
}

// In place: back up over what was drawn, then each line again, marked
// (reverse video) where it changed.
void Redraw(std::FILE *out, const std::vector<std::string> &lines, std::vector<std::string> &shown)
{
    const bool again = !shown.empty();
    if (again)
        std::fprintf(out, "\x1b[%zuA", shown.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool changed = again && (i >= shown.size() || shown[i] != lines[i]);
        std::fprintf(out, "\r\x1b[2K%s%s%s\n", changed ? "\x1b[7m" : "", lines[i].c_str(),
                     changed ? "\x1b[0m" : "");
    }
    if (again && lines.size() < shown.size())
        std::fputs("\x1b[J", out); // a screen made shorter: the old last lines go
    shown = lines;
}

// "(was OLD; FIELD A -> B; ...)" for a value that changed.
std::string Was(const Named &n, std::uint64_t was, std::uint64_t value)
{
    std::string text = " (was " + tools::Hex(was);
    if (n.reg != nullptr && n.field == nullptr)
        for (const svd::Field &f : n.reg->layout->fields)
            if (svd::FieldValue(was, f) != svd::FieldValue(value, f))
                text += "; " + f.name + " " + tools::Hex(svd::FieldValue(was, f), 1) + " -> " +
                        tools::Hex(svd::FieldValue(value, f), 1);
    return text + ")";
}

// A line with the time for each name whose value changed, or that failed
// or came back (all, the first time).
void Report(std::FILE *out, const std::vector<Named> &named, const Sample &now,
            const Sample *before)
{
    for (const Named &n : named) {
        if (!Readable(n)) {
            // Once: what is never read, and why.
            if (before == nullptr && n.reg != nullptr)
                std::fprintf(out, "%s %s", Clock().c_str(), Show(n, now.words).c_str());
            continue;
        }
        const std::string shown = Show(n, now.words, &now.failures);
        std::string line = Clock() + " " + shown.substr(0, shown.find('\n'));
        const bool failed = !FailureOf(n, now.failures).empty();
        if (before != nullptr) {
            const bool failedBefore = !FailureOf(n, before->failures).empty();
            if (failed && failedBefore)
                continue;
            if (!failed && !failedBefore && n.types != nullptr) {
                // By value as its type shows it: a bitfield's neighbours are no change.
                const std::string was = Show(n, before->words);
                if (was == shown)
                    continue;
                const std::size_t at = was.find(" = ") + 3;
                line += " (was " + was.substr(at, was.find('\n') - at) + ")";
            } else if (!failed && !failedBefore) {
                const std::uint64_t was = ValueIn(n, before->words), value = ValueIn(n, now.words);
                if (was == value)
                    continue;
                line += Was(n, was, value);
            }
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// The time now as ISO 8601 in UTC, to the millisecond.
std::string Timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    return text;
}

// One JSON object a sample: {"time", "values": [as get --json]}.
void PrintSample(const std::vector<Named> &named, const Sample &now)
{
    json::Value sample = json::Value::object();
    sample["time"] = Timestamp();
    json::Value values = json::Value::array();
    for (const Named &n : named)
        values.push_back(Json(n, now.words, now.failures));
    sample["values"] = values;
    json::Print(sample);
}

} // namespace

int Watch(const Session &s, const std::vector<std::string> &names, const WatchOptions &o)
{
    std::vector<Named> named = Resolve(s, names);
    Connection c(s);
    // A pointer is followed once, as it is when the watch starts.
    if (!c.Open() || !FollowPointers(s, named, ReadAllNamed))
        return 1;
    CatchInterrupt();
    std::FILE *out = Results();
    const bool terminal = !s.json && ResultsOnATerminal();
    if (terminal)
        std::fputs("\x1b[?25l", out); // no cursor blinking over the values
    std::vector<std::string> shown;
    Sample before;
    bool anyFailed = false;
    auto next = std::chrono::steady_clock::now();
    for (unsigned polls = 0; !Interrupted() && (o.count == 0 || polls < o.count); ++polls) {
        // Polls keep to their schedule; one that ran late is followed at once,
        // and the schedule starts again from it rather than catching up.
        next += std::chrono::milliseconds(o.intervalMs);
        Sample now;
        if (!ReadNamed(s, named, now.words, now.failures)) {
            anyFailed = true;
            shown.clear(); // the failure's lines are on the screen: draw afresh below
        }
        if (s.json)
            PrintSample(named, now);
        else if (terminal)
            Redraw(out, Fitted(Lines(named, now), ResultsRows()), shown);
        else
            Report(out, named, now, polls == 0 ? nullptr : &before);
        before = std::move(now);
        std::fflush(out);
        if (o.count != 0 && polls + 1 == o.count)
            break;
        const auto done = std::chrono::steady_clock::now();
        if (next < done)
            next = done;
        SleepUntil(next);
    }
    if (terminal)
        std::fputs("\x1b[0m\x1b[?25h", out); // the terminal as it was
    std::fflush(out);
    return anyFailed ? 1 : 0;
}
