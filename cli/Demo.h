#ifndef TRALVO_CLI_DEMO_H
#define TRALVO_CLI_DEMO_H

#include <ostream>
#include <string>

// `tralvo demo [DIR]`: `argv`[0] is "demo". Returns the exit status.
int RunDemoCommand(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

// Renders the built-in piece into `dir` (created when missing) and prints
// the table of the files written to `out`. Returns the exit status.
int RunDemo(const std::string &dir, std::ostream &out, std::ostream &err);

#endif
