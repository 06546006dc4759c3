#ifndef TRALVO_CLI_TOOL_H
#define TRALVO_CLI_TOOL_H

#include <ostream>

#include "CommandLine.h"

// Runs the stretching command: INPUT to OUTPUT with the parsed options.
// Returns the exit status; prints the summary to `out` unless quiet and
// one line per error to `err`.
int RunStretchCommand(const ToolOptions &options, std::ostream &out, std::ostream &err);

// The whole tool: `argv` as main receives it.
int RunTool(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

#endif
