#ifndef TRALVO_CLI_BATCH_H
#define TRALVO_CLI_BATCH_H

#include <ostream>
#include <string>

#include "CommandLine.h"

// The batch command, `tralvo [options] INPUT... -o DIR`: every INPUT with
// the same options into DIR, options.jobs files at a time (0: one per core),
// each through StretchFile. A refused batch (two INPUTs with one output
// name, an output that would replace an INPUT, ...) does no work and returns
// kExitUsage; otherwise every file is processed, a progress line shows on a
// terminal, the summary table goes to `out` unless quiet, one line per failed
// file to `err`, and the result is kExitFailure if any file failed.
int RunBatchCommand(const ToolOptions &options, std::ostream &out, std::ostream &err);

// Where the batch writes `input` in `dir`: under its file name, with the
// extension `type` instead of its own when `type` is not empty.
std::string BatchOutputPath(const std::string &dir, const std::string &input, const std::string &type);

#endif
