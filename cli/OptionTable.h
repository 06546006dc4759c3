#ifndef TRALVO_CLI_OPTION_TABLE_H
#define TRALVO_CLI_OPTION_TABLE_H

#include <string>
#include <vector>

// One option of the stretching command, as the parser registers it and the
// help text lists it.
struct OptionSpec {
    std::string shortName;  // "-t", or empty
    std::string longName;   // "--time"
    std::string value;      // the value's name ("X"); empty for a flag
    std::string text;       // what it does, its range and default; ~ is a space no line break replaces
};

struct OptionGroup {
    std::string title;
    std::vector<OptionSpec> options;
};

constexpr int kHelpColumns = 80;

// The ranges the options take. The factor limits are the engine's (0.1 is
// the double 0.1 widened); 12 * log2(10) semitones reach a factor of 10; the
// engine runs at 44100 Hz or more, so targets up to 22050 Hz lie below its
// Nyquist frequency.
constexpr long double kMinFactor = static_cast<long double>(0.1);
constexpr long double kMaxFactor = 10.0L;
constexpr double kMaxSemitones = 39.86313713864835;
constexpr double kMaxTargetHz = 22050;
constexpr int kMaxJobs = 1024;

// Every option of the stretching command, in the groups the help shows.
const std::vector<OptionGroup> &OptionTable();

// The help text: usage, the options of OptionTable() and the notes, every
// line within kHelpColumns columns.
std::string HelpText();

// The words of `text` in lines of at most `width` columns, ending in a
// newline: the first line continues at column `start`, the others begin with
// `indent` spaces. A word longer than a line stays whole.
std::string WrapText(const std::string &text, int width, int indent, int start);

#endif
