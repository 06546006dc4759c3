#ifndef TRALVO_CLI_PROGRESS_H
#define TRALVO_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

// A one-line progress bar on standard error, redrawn at most ten times a
// second; does nothing when disabled.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { Finish(); }

    // `note` follows the percentage ("3 of 16 files").
    void Update(int64_t done, int64_t total, const std::string &note = "");
    // Erases the bar.
    void Finish();

    // Whether a run over `seconds` of input should show a bar: not quiet,
    // standard error a terminal, and the input longer than a few seconds.
    static bool Wanted(bool quiet, double seconds);
    // Whether a batch should show one: not quiet and standard error a terminal.
    static bool WantedForBatch(bool quiet);

private:
    bool enabled_;
    bool drawn_ = false;
    size_t width_ = 0;  // of the line last drawn
    std::chrono::steady_clock::time_point last_{};
};

// "12.5x real time" for `audioSeconds` processed in `wallSeconds`.
std::string RealTimeText(double audioSeconds, double wallSeconds);

#endif
