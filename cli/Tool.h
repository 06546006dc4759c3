#ifndef TRALVO_CLI_TOOL_H
#define TRALVO_CLI_TOOL_H

#include <ostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FileMonitor.h"

// The outcome of stretching one file.
struct FileResult {
    int status = kExitSuccess;       // kExitFailure or kExitUsage when it failed
    std::string error;               // why it failed
    std::vector<std::string> notes;  // remarks for standard error on success
    // Remarks about the input on success: an early end of the file, repaired samples.
    std::vector<std::string> inputNotes;
    int64_t framesIn = 0, framesOut = 0;
    double sampleRate = 0;
    double seconds = 0;   // wall-clock time of the processing
    bool copied = false;  // the settings left the audio as it is: copied, not processed
};

// Stretches the file `input` into `output` ("-": standard input or output)
// with the settings, duration and type of `options` (their files are not
// used). Both the single-file command and every file of a batch run it.
FileResult StretchFile(const std::string &input, const std::string &output, const ToolOptions &options,
                       FileMonitor &monitor);

// Runs the single-file command: INPUT to OUTPUT with the parsed options.
// Returns the exit status; prints the summary to `out` (to `err` when OUTPUT
// is standard output) unless quiet, and one line per error to `err`.
int RunStretchCommand(const ToolOptions &options, std::ostream &out, std::ostream &err);

// The whole tool: `argv` as main receives it.
int RunTool(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

#endif
