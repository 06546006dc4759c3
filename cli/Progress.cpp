/*
 * Draws a text bar on standard error by rewriting one terminal line after a carriage return, and
 * formats a speed figure. Update remembers the time and width of what it drew; Finish uses the
 * width to blank the line and then resets it, so a later Update starts afresh.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

constexpr double kMinSecondsForBar = 5.0;
constexpr int kBarWidth = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

bool ProgressBar::Wanted(bool quiet, double seconds)
{
    return !quiet && seconds > kMinSecondsForBar && isatty(STDERR_FILENO);
}

bool ProgressBar::WantedForBatch(bool quiet)
{
    return !quiet && isatty(STDERR_FILENO);
}

void ProgressBar::Update(int64_t done, int64_t total, const std::string &note)
{
    if (!enabled_ || total <= 0) return;
    auto now = std::chrono::steady_clock::now();
    // The first drawing and the final one skip the interval, so a finished job is shown at 100%.
    if (drawn_ && done < total && now - last_ < kRedrawInterval) return;
    last_ = now;
    drawn_ = true;
    // Integer division rounds down: 3 of 16 fills 7 of the 40 cells and shows 18%.
    int filled = static_cast<int>(kBarWidth * done / total);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    char line[256];
    int n = std::snprintf(line, sizeof line, "[%s] %3d%%%s%s", bar, static_cast<int>(100 * done / total),
                          note.empty() ? "" : "  ", note.c_str());
    const size_t width = n > 0 ? static_cast<size_t>(n) : 0;
    // Blanks cover the end of a longer line drawn before.
    std::fprintf(stderr, "\r%s%*s", line, static_cast<int>(width_ > width ? width_ - width : 0), "");
    // Holds the widest line since the last Finish, so the blanks also reach what an earlier,
    // longer note left.
    width_ = std::max(width_, width);
    std::fflush(stderr);
}

void ProgressBar::Finish()
{
    if (!drawn_) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    drawn_ = false;
    width_ = 0;
}

std::string RealTimeText(double audioSeconds, double wallSeconds)
{
    char text[48];
    if (wallSeconds <= 0)
        std::snprintf(text, sizeof text, "-");
    else
        std::snprintf(text, sizeof text, "%.1fx real time", audioSeconds / wallSeconds);
    return text;
}
