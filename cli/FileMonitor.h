#ifndef TRALVO_CLI_FILE_MONITOR_H
#define TRALVO_CLI_FILE_MONITOR_H

#include <cstdint>
#include <string>

// What the stretching of one file tells its caller while it runs, and how
// the caller stops it. Called from the thread that stretches the file.
class FileMonitor {
public:
    virtual ~FileMonitor() = default;

    // Once the input is open: its length, and whether either end is a pipe.
    virtual void Started(double inputSeconds, bool piped) = 0;
    // Output frames written so far, of `total`.
    virtual void Progress(int64_t done, int64_t total) = 0;
    // Shows a warning about the run at once; false when it belongs with the
    // file's notes instead, shown after the run.
    virtual bool Warn(const std::string &) { return false; }
    // True when the run should stop and write nothing.
    virtual bool Cancelled() const { return false; }
};

#endif
