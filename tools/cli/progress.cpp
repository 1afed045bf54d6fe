#include "progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
bool barLineOpen = false; // a bar is drawn, and nothing has ended its line
} // namespace

void EndBarLine()
{
    if (barLineOpen)
        std::fputc('\n', stderr);
    barLineOpen = false;
}

bool StderrIsTerminal()
{
    return isatty(fileno(stderr)) != 0;
}

Progress::Progress(std::uint32_t totalWords, bool enabled, double lineWordsPerSecond,
                   const char *unit)
    : total_(totalWords), enabled_(enabled && totalWords > 0), lineRate_(lineWordsPerSecond),
      unit_(unit), start_(std::chrono::steady_clock::now()), lastDraw_(start_)
{
}

Progress::~Progress()
{
    if (drawn_)
        EndBarLine();
}

void Progress::Update(std::uint32_t doneWords)
{
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (doneWords < total_ && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    Draw(doneWords);
}

void Progress::Draw(std::uint32_t done)
{
    constexpr int WIDTH = 30;
    const double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    const int filled = static_cast<int>(static_cast<double>(done) * WIDTH / total_);
    char bar[WIDTH + 1];
    for (int i = 0; i < WIDTH; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[WIDTH] = '\0';
    // The first second's rate says little (the port opening, a first block).
    const double pace = seconds >= 1 && rate > 0 ? rate : lineRate_;
    const long left = pace > 0 ? static_cast<long>((total_ - done) / pace + 0.5) : 0;
    std::fprintf(stderr, "\r[%s] %u/%u %s  %.0f %s/s  %ld:%02ld left ", bar,
                 static_cast<unsigned>(done), static_cast<unsigned>(total_), unit_, rate, unit_,
                 left / 60, left % 60);
    std::fflush(stderr);
    drawn_ = true;
    barLineOpen = true;
}

Summary::Summary(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

std::string Amount(double bytes, const char *unit)
{
    char text[64];
    if (bytes < 100 * 1024.0)
        std::snprintf(text, sizeof text, "%.0f %s", bytes, unit);
    else if (bytes < 100 * 1024.0 * 1024)
        std::snprintf(text, sizeof text, "%.1f Ki%s", bytes / 1024, unit);
    else
        std::snprintf(text, sizeof text, "%.1f Mi%s", bytes / (1024.0 * 1024), unit);
    return text;
}

void Summary::Done(std::uint64_t bytes) const
{
    if (!enabled_)
        return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    std::string size = Amount(static_cast<double>(bytes), "B");
    if (size.size() > 2 && size.compare(size.size() - 2, 2, " B") == 0)
        size.replace(size.size() - 1, 1, "bytes");
    std::fprintf(stderr, "%s in %.1f s, %s\n", size.c_str(), seconds, Amount(rate, "B/s").c_str());
}
