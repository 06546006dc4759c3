#ifndef TRALVO_CLI_COMMAND_LINE_H
#define TRALVO_CLI_COMMAND_LINE_H

#include <ostream>
#include <string>

#include "StretchJob.h"

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// The stretching command, `tralvo [options] INPUT OUTPUT`, as parsed.
struct ToolOptions {
    std::string input;
    std::string output;
    StretchSettings settings;     // stretch already set unless a duration is given
    double durationSeconds = -1;  // -D: target length; the stretch follows from the input
    bool quiet = false;
    std::string outputType;  // --type: the output's file type; empty: from OUTPUT
};

// Parses the stretching command. Returns -1 when the tool should go on;
// otherwise the exit status, after printing the help or version text to
// `out` or one line naming the usage error to `err`.
int ParseCommandLine(int argc, const char *const *argv, ToolOptions &options, std::ostream &out,
                     std::ostream &err);

// The stretch factor that makes `frames` frames at `sampleRate` last
// `seconds`; false with `error` set when it lies outside what the engine takes.
bool StretchForDuration(double seconds, int64_t frames, double sampleRate, long double &stretch,
                        std::string &error);

#endif
