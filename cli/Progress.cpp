#include "Progress.h"

#include <cstdio>

#include <unistd.h>

namespace {

constexpr double kMinSecondsForBar = 5.0;
constexpr int kBarWidth = 40;

}  // namespace

bool ProgressBar::Wanted(bool quiet, double seconds)
{
    return !quiet && seconds > kMinSecondsForBar && isatty(STDERR_FILENO);
}

void ProgressBar::Update(int64_t done, int64_t total)
{
    if (!enabled_ || total <= 0) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && done < total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    int filled = static_cast<int>(kBarWidth * done / total);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(100 * done / total));
    std::fflush(stderr);
}

void ProgressBar::Finish()
{
    if (!drawn_) return;
    std::fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
    std::fflush(stderr);
    drawn_ = false;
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
