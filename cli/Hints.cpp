/*
 * Recognises option spellings and values that belong to other conventions and builds a message
 * with the matching option of this tool. PeerFormHint splits an argument at '=' and passes the
 * value to the tempo, rate or pitch helper, which converts it and checks its range. PercentageHint
 * handles a factor that looks like a percentage. An empty string means there is nothing to
 * suggest.
 */
#include "Hints.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "OptionTable.h"

namespace {

// Factors above this (and up to kMaxPercentage) are read as percentages.
constexpr double kMinPercentage = 10;
constexpr double kMaxPercentage = 1000;

std::string shown(double v)
{
    char text[32];
    // Six significant digits hide binary rounding, so 1 + 20 / 100 prints as 1.2.
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

bool parse_value(const std::string &text, double &value)
{
    // strtod reads an empty text as 0 and leaves end at the terminator, so without this check it
    // would pass as a number.
    if (text.empty()) return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

bool factor_in_range(double factor)
{
    return factor >= static_cast<double>(kMinFactor) && factor <= static_cast<double>(kMaxFactor);
}

// "three semitones up", "one semitone down", "2.5 semitones up".
std::string semitones_text(double semitones)
{
    static const char *const kWords[] = {"",    "one", "two",   "three",  "four",   "five",  "six",
                                         "seven", "eight", "nine", "ten", "eleven", "twelve"};
    const double size = std::fabs(semitones);
    if (size == 0) return "no transposition";
    // Words cover whole sizes from 1 to 12; 2.5 or 13 is printed in digits. The bound also keeps
    // the index inside kWords.
    const bool word = size == std::floor(size) && size < std::size(kWords);
    std::string text = word ? kWords[static_cast<int>(size)] : shown(size);
    text += size == 1 ? " semitone" : " semitones";
    return text + (semitones > 0 ? " up" : " down");
}

// "a 20 % faster tempo", "a 5 % slower rate", "the same tempo".
std::string change_text(double percent, const char *what)
{
    if (percent == 0) return std::string("the same ") + what;
    return "a " + shown(std::fabs(percent)) + " % " + (percent > 0 ? "faster " : "slower ") + what;
}

std::string tempo_hint(const std::string &argument, double percent)
{
    // A percentage is a change relative to 1: 20 becomes 1.2 and -50 becomes 0.5.
    const double factor = 1 + percent / 100;
    if (!factor_in_range(factor))
        return argument + ": " + change_text(percent, "tempo") + " is a tempo factor of " + shown(factor) +
               ", outside the range 0.1 to 10 that -T takes";
    return argument + ": tralvo takes -T " + shown(factor) + " for " + change_text(percent, "tempo");
}

std::string rate_hint(const std::string &argument, double percent)
{
    const double factor = 1 + percent / 100;
    if (!factor_in_range(factor))
        return argument + ": " + change_text(percent, "rate") + " is a factor of " + shown(factor) +
               ", outside the range 0.1 to 10 that -T and -f take";
    // A rate change moves tempo and pitch together, so the same factor goes to both options.
    return argument + ": tralvo takes -T " + shown(factor) + " -f " + shown(factor) + " for " +
           change_text(percent, "rate") + " (tempo and pitch together)";
}

std::string pitch_hint(const std::string &argument, double semitones)
{
    if (std::fabs(semitones) > kMaxSemitones)
        return argument + ": tralvo's -p takes " + shown(-kMaxSemitones) + " to " + shown(kMaxSemitones) +
               " semitones";
    return argument + ": tralvo takes -p " + shown(semitones) + " for " + semitones_text(semitones);
}

}  // namespace

std::string PeerFormHint(const std::string &argument)
{
    // rfind with position 0 tests only the start of the argument: "--tempo=20" has two dashes,
    // "-tempo=20" one and "a=b" none.
    const size_t dashes = argument.rfind("--", 0) == 0 ? 2 : argument.rfind('-', 0) == 0 ? 1 : 0;
    const size_t equals = argument.find('=');
    if (dashes == 0 || equals == std::string::npos) return "";
    const std::string name = argument.substr(dashes, equals - dashes);
    const std::string text = argument.substr(equals + 1);
    double value = 0;
    const bool number = parse_value(text, value);
    // "-tempo=20" arrives here with value 20 and yields "-T 1.2". "--tempo=20" gets the same hint
    // because 20 is no valid factor, while "--tempo=2" gets none.
    if (name == "tempo") {
        // --tempo=X is the tool's own form while X is a factor it takes.
        if (dashes == 2 && number && factor_in_range(value)) return "";
        return number ? tempo_hint(argument, value) : argument + ": tralvo takes -T X for a tempo factor X";
    }
    if (name == "rate") return number ? rate_hint(argument, value) : argument + ": tralvo takes -T X -f X for a rate X";
    // With two dashes, --pitch is the tool's own option and already takes semitones, so it gets no
    // hint.
    if (name == "pitch" && dashes == 1)
        return number ? pitch_hint(argument, value) : argument + ": tralvo takes -p S for S semitones";
    return "";
}

std::string PercentageHint(const std::string &option, double value)
{
    // 10 itself is excluded because it is a valid factor. Written as a negated range, the test
    // also turns NaN away.
    if (!(value > kMinPercentage && value <= kMaxPercentage)) return "";
    return "; did you mean " + option + " " + shown(value / 100) + " (" + shown(value) + " %)?";
}
