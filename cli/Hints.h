#ifndef TRALVO_CLI_HINTS_H
#define TRALVO_CLI_HINTS_H

#include <string>

// Texts that turn what users of other stretch tools type into the tool's own
// options.

// For an argument in the form `-tempo=20`, `-pitch=3` or `-rate=20` (also
// with two dashes where the tool's own option would refuse it), the message
// that says what the tool takes instead, computed from the value; empty for
// any other argument.
std::string PeerFormHint(const std::string &argument);

// For a factor option given `value` outside its range that reads as a
// percentage (above 10, up to 1000): "; did you mean -T 1.2 (120 %)?" with
// `option` as the name shown; empty otherwise.
std::string PercentageHint(const std::string &option, double value);

#endif
