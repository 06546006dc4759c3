#ifndef TRALVO_CLI_TESTS_SHELL_RUN_H
#define TRALVO_CLI_TESTS_SHELL_RUN_H

#include <string>

#include "ToolHarness.h"

// Running the tool inside bash command lines (pipes, other users), for the
// end-to-end tests of pipes and of safe writing.

// Runs `script` with `bash -o pipefail -c` in the folder `cwd`, standard
// input empty; the script finds the tool as "$TRALVO".
ToolRun RunShell(const std::string &script, const std::string &cwd);

// True when `command` is on the PATH.
bool HaveCommand(const std::string &command);

// The tool binary's path.
std::string ToolPath();

#endif
