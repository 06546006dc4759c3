#ifndef TRALVO_CLI_COMMAND_LINE_H
#define TRALVO_CLI_COMMAND_LINE_H

#include <ostream>
#include <string>
#include <vector>

#include "StretchJob.h"

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// The stretching command, `tralvo [options] INPUT OUTPUT` or, as a batch,
// `tralvo [options] INPUT... -o DIR`, as parsed.
struct ToolOptions {
    std::vector<std::string> inputs;  // one INPUT, or the batch's INPUTs; "-": standard input
    std::string output;               // OUTPUT of a single file; "-": standard output
    std::string outputDir;            // -o: the batch's folder; empty for a single file
    std::string outputType;           // --type: the output's file type; empty: from OUTPUT
    StretchSettings settings;         // stretch already set unless a duration is given
    double durationSeconds = -1;      // -D: target length; the stretch follows from the input
    bool quiet = false;
    int jobs = 0;  // -j: files processed at once in a batch; 0: one per core

    bool batch() const { return !outputDir.empty(); }
};

// Parses the stretching command. Returns -1 when the tool should go on;
// otherwise the exit status, after printing the help or version text to
// `out` or one line naming the usage error to `err`. Without arguments it
// prints the help and returns kExitUsage.
int ParseCommandLine(int argc, const char *const *argv, ToolOptions &options, std::ostream &out,
                     std::ostream &err);

// "tralvo 2.2.5 [...]": the tool's name and the library's version text.
std::string VersionText();

// The stretch factor that makes `frames` frames at `sampleRate` last
// `seconds`; false with `error` set when it lies outside what the engine takes.
bool StretchForDuration(double seconds, int64_t frames, double sampleRate, long double &stretch,
                        std::string &error);

#endif
