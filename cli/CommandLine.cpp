/*
 * Turns the argument list into ToolOptions, or into a printed text and an exit status.
 * ParseCommandLine first looks for argument forms that have a hint of their own, then lets CLI11
 * split the rest by the option table, answers --help and --version, and hands the split text to
 * interpret. CLI11 delivers only strings; numbers, ranges and combinations are checked here, in
 * readers that each fill part of the options. A reader that returns false has already printed its
 * message, so callers just stop. StretchForDuration is used separately, once the input's length is
 * known.
 */
#include "CommandLine.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include <CLI/CLI.hpp>

#include "FactorMap.h"
#include "Hints.h"
#include "OptionTable.h"
#include "ShownName.h"

namespace {

// The command line as CLI11 splits it: option values as typed, by long name.
struct Parsed {
    const CLI::App *app = nullptr;
    // CLI11 writes through references to these map entries, which register_options creates.
    // std::map keeps its entries in place as others are added; a container that moves them would
    // leave those references dangling.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    std::vector<std::string> files;

    // Asks CLI11 rather than the maps, which hold an entry for every option, given or not. The
    // name must be a registered one.
    bool Given(const std::string &name) const { return app->count(name) > 0; }
    // Empty for an option that was not given; at() throws for a name that is not an option with a
    // value.
    const std::string &Value(const std::string &name) const { return values.at(name); }
};

// Options of which at most one may be given, and what they all set.
struct Exclusive {
    std::vector<std::string> names;
    const char *reason;
};

// An option may stand in several groups, as --keep-formants does. The order within a group decides
// which two names a message shows, whatever order the user typed them in.
const Exclusive kExclusive[] = {
    {{"--time", "--tempo", "--duration", "--time-map"}, "each sets the length"},
    {{"--pitch", "--frequency", "--correct", "--pitch-map"}, "each sets the pitch"},
    {{"--keep-formants", "--formant", "--formant-semitones"}, "each sets the formants"},
    {{"--keep-formants", "--correct"}, "the correction changes the pitch as it goes"},
};

// Options that only work together with another one.
const struct {
    const char *name;
    const char *needs;
    // Appended directly to the needed option's name, so text here starts with its own space:
    // "--jobs works only with --output-dir DIR (...)".
    const char *why;
} kNeeds[] = {
    {"--reference", "--correct", ""},
    {"--smoothing", "--correct", ""},
    {"--target", "--correct", ""},
    {"--jobs", "--output-dir", " DIR (a single file runs on one core)"},
};

// Takes the long or the short name; null when the table has no such option.
const OptionSpec *find_option(const std::string &name)
{
    for (const OptionGroup &group : OptionTable())
        for (const OptionSpec &o : group.options)
            if (o.longName == name || o.shortName == name) return &o;
    return nullptr;
}

// Short form for messages: 0.1 prints as "0.1" and 10 as "10", where std::to_string would add
// zeros.
std::string shown(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Returns false so that a reader can print and fail in one statement.
bool usage_error(std::ostream &err, const std::string &message)
{
    err << "tralvo: " << message << "\n";
    return false;
}

bool parse_number(const std::string &text, double &value)
{
    // strtod reads nothing from an empty text and leaves end at its terminator, so without this
    // test it would pass as 0.
    if (text.empty()) return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be used up, which refuses "1.5x". strtod also accepts "inf" and "nan"
    // and turns "1e999" into infinity; isfinite refuses these.
    return *end == '\0' && std::isfinite(value);
}

// CLI11 takes an option's value even when it looks like another option ("-t -q").
bool looks_like_option(const std::string &text)
{
    // The letter is looked for after one dash or two: "-q" and "--time" match, while "-3" does not
    // and stays a number. For "--" the index reaches the string's terminator, which is no letter.
    // The cast is needed because isalpha is undefined for negative char values.
    return text.size() > 1 && text[0] == '-' && std::isalpha(static_cast<unsigned char>(text[1 + (text[1] == '-')]));
}

// Chooses between two messages: for "-t -q" the value is missing rather than malformed, so the
// text names what --time expects before -q. The name must be in the option table, since the lookup
// is used without a null test.
bool not_a_number(const std::string &name, const std::string &text, const char *kind, std::ostream &err)
{
    if (looks_like_option(text))
        return usage_error(err, name + " needs a value " + find_option(name)->value + " before " + ShownName(text));
    return usage_error(err, name + ": '" + ShownName(text) + "' is not " + kind);
}

// Both ends are included unless aboveLo is set. The callers fill it by position, so the order of
// the fields matters.
struct Range {
    double lo, hi;
    bool aboveLo = false;  // lo itself is outside
    bool factor = false;   // a factor, which users may type as a percentage
};

std::string range_text(const Range &r)
{
    // The two forms read "0.1 to 10" and, for {0, 20, true}, "above 0 up to 20".
    return r.aboveLo ? "above " + shown(r.lo) + " up to " + shown(r.hi) : shown(r.lo) + " to " + shown(r.hi);
}

// The value of option `name` as a number in `range`; false after printing why not.
bool read_number(const Parsed &p, const std::string &name, const Range &range, double &value, std::ostream &err)
{
    const std::string &text = p.Value(name);
    if (!parse_number(text, value)) return not_a_number(name, text, "a number", err);
    // The value has been written by now even if it is refused, so callers must not use it after
    // false.
    if (value >= range.lo && value <= range.hi && !(range.aboveLo && value == range.lo)) return true;
    const OptionSpec *o = find_option(name);
    // Only factors get the percentage hint, which is given the short option name where there is
    // one.
    const std::string hint =
        range.factor ? PercentageHint(o->shortName.empty() ? o->longName : o->shortName, value) : "";
    return usage_error(err, name + ": " + text + " is outside the valid range " + range_text(range) + hint);
}

bool read_integer(const Parsed &p, const std::string &name, int lo, int hi, int &value, std::ostream &err)
{
    const std::string &text = p.Value(name);
    double v = 0;
    // Read as a double first, so "2.0" and "1e1" count as whole numbers and "2.5" does not.
    if (!parse_number(text, v) || v != std::floor(v)) return not_a_number(name, text, "a whole number", err);
    // Checked before the cast below, because converting a double that does not fit an int is
    // undefined.
    if (v < lo || v > hi)
        return usage_error(err, name + ": " + text + " is outside the valid range " + std::to_string(lo) + " to " +
                              std::to_string(hi));
    value = static_cast<int>(v);
    return true;
}

// Accepts the short names as well as the library's own mode numbers written out. An unknown name
// leaves mode unchanged.
bool mode_value(const std::string &name, long &mode)
{
    static const struct {
        const char *name;
        long mode;
    } kModes[] = {{"long", TralvoModeSingleBandLong}, {"short", TralvoModeSingleBandShort},
                  {"3", TralvoModeThreeBands},        {"4", TralvoModeFourBands},
                  {"6", TralvoModeSixBands},          {"11", TralvoModeElevenBands}};
    for (const auto &m : kModes)
        if (name == m.name || name == std::to_string(m.mode)) {
            mode = m.mode;
            return true;
        }
    return false;
}

// Twelve semitones double the frequency: 12 gives 2, -12 gives 0.5 and 0 gives 1. The arithmetic
// is in long double, the type of the factors in the settings.
long double from_semitones(double semitones)
{
    return std::pow(2.0L, static_cast<long double>(semitones) / 12.0L);
}

// A factor from semitones: a value may round just past a factor limit; refused with the semitone range.
bool read_semitones(const Parsed &p, const std::string &name, long double &factor, std::ostream &err)
{
    double semitones = 0;
    if (!read_number(p, name, {-kMaxSemitones, kMaxSemitones}, semitones, err)) return false;
    factor = from_semitones(semitones);
    if (factor >= kMinFactor && factor <= kMaxFactor) return true;
    return usage_error(err, name + ": " + shown(semitones) + " is outside the valid range " + shown(-kMaxSemitones) +
                          " to " + shown(kMaxSemitones));
}

void register_options(CLI::App &app, Parsed &p)
{
    for (const OptionGroup &group : OptionTable())
        for (const OptionSpec &o : group.options) {
            const std::string names = o.shortName.empty() ? o.longName : o.shortName + "," + o.longName;
            // An option without a value text in the table is a flag; every other one takes a
            // value.
            if (o.value.empty())
                app.add_flag(names, p.flags[o.longName]);
            else
                app.add_option(names, p.values[o.longName])
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    // Collects the arguments that are not options, in the order typed; read_files relies on that
    // order to tell INPUT from OUTPUT.
    app.add_option("FILES", p.files);
}

// Splits the arguments; false after printing the error of a value that is missing.
bool split_arguments(CLI::App &app, int argc, const char *const *argv, std::ostream &err)
{
    // ArgumentMismatch derives from ParseError, so its handler has to come first or the message
    // naming the missing value would never be reached.
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::ArgumentMismatch &e) {
        // CLI11 names the option before a colon.
        const std::string what = e.what();
        // Without a colon the whole text is looked up, which normally finds nothing and leads to
        // the general message below.
        const OptionSpec *o = find_option(what.substr(0, what.find(':')));
        if (o != nullptr) return usage_error(err, o->longName + " needs a value " + o->value);
        return usage_error(err, "cannot read the command line: " + what);
    } catch (const CLI::ParseError &e) {
        return usage_error(err, std::string("cannot read the command line: ") + e.what());
    }
}

bool check_combinations(const Parsed &p, std::ostream &err)
{
    for (const Exclusive &group : kExclusive) {
        std::vector<std::string> given;
        // Collects in the group's order; only the first two are named, even if three were given.
        for (const std::string &name : group.names)
            if (p.Given(name)) given.push_back(name);
        if (given.size() > 1)
            return usage_error(err, given[0] + " and " + given[1] + " cannot be used together (" + group.reason + ")");
    }
    for (const auto &n : kNeeds)
        if (p.Given(n.name) && !p.Given(n.needs))
            return usage_error(err, std::string(n.name) + " works only with " + n.needs + n.why);
    return true;
}

// The points of the map file named by option `name`; false after printing why not.
bool read_map_file(const Parsed &p, const std::string &name, std::vector<MapPoint> &points, std::ostream &err)
{
    const std::string &path = p.Value(name);
    std::ifstream file(path);
    if (!file) return usage_error(err, name + ": cannot read " + ShownName(path));
    std::string error;
    if (!ReadMapPoints(file, points, error)) return usage_error(err, name + ": " + ShownName(path) + ", " + error);
    return true;
}

// A time map whose segments share one stretch is that stretch, as with -t.
bool read_time_map(const Parsed &p, StretchSettings &s, std::ostream &err)
{
    std::vector<MapPoint> points;
    if (!read_map_file(p, "--time-map", points, err)) return false;
    std::string error;
    // Build checks the points, so the map is queried only after it has succeeded.
    if (!s.timeMap.Build(points, error))
        return usage_error(err, "--time-map: " + ShownName(p.Value("--time-map")) + ", " + error);
    // The stretch at the map's start. If the whole map has this value, the map is emptied and
    // s.stretch alone carries the setting.
    s.stretch = s.timeMap.StretchAt(0);
    if (s.timeMap.Uniform(s.stretch)) s.timeMap = TimeMap();
    return true;
}

// A pitch map of one value is that transposition, as with -p.
bool read_pitch_map(const Parsed &p, StretchSettings &s, std::ostream &err)
{
    std::vector<MapPoint> points;
    if (!read_map_file(p, "--pitch-map", points, err)) return false;
    std::string error;
    if (!s.pitchMap.Build(points, error))
        return usage_error(err, "--pitch-map: " + ShownName(p.Value("--pitch-map")) + ", " + error);
    // Set for a varying map too, where it is the factor at the start; --keep-formants reads it
    // later.
    s.pitch = s.pitchMap.FactorAt(0);
    if (s.pitchMap.Uniform(s.pitch)) s.pitchMap = PitchMap();
    return true;
}

bool read_length(const Parsed &p, ToolOptions &options, std::ostream &err)
{
    const Range factor{0.1, 10, false, true};
    double v = 0;
    if (p.Given("--time")) {
        if (!read_number(p, "--time", factor, v, err)) return false;
        options.settings.stretch = v;
    }
    if (p.Given("--tempo")) {
        if (!read_number(p, "--tempo", factor, v, err)) return false;
        // Tempo is the inverse of length: a tempo of 2 gives a stretch of 0.5. The range 0.1 to 10
        // is its own inverse, so one range serves both options.
        options.settings.stretch = 1.0L / v;
    }
    // Only stored here: the stretch it needs depends on the input's length, which
    // StretchForDuration takes into account.
    if (p.Given("--duration") && !read_number(p, "--duration", {0, 1e9, true}, options.durationSeconds, err))
        return false;
    return !p.Given("--time-map") || read_time_map(p, options.settings, err);
}

bool read_pitch_and_formants(const Parsed &p, StretchSettings &s, std::ostream &err)
{
    const Range factor{0.1, 10, false, true};
    double v = 0;
    if (p.Given("--frequency")) {
        if (!read_number(p, "--frequency", factor, v, err)) return false;
        s.pitch = v;
    }
    if (p.Given("--pitch") && !read_semitones(p, "--pitch", s.pitch, err)) return false;
    if (p.Given("--pitch-map") && !read_pitch_map(p, s, err)) return false;
    if (p.Given("--formant")) {
        if (!read_number(p, "--formant", factor, v, err)) return false;
        s.formant = v;
    }
    if (p.Given("--formant-semitones") && !read_semitones(p, "--formant-semitones", s.formant, err)) return false;
    // Must come after every pitch option, because it uses the pitch they set: a pitch factor of 2
    // gives a formant factor of 0.5. check_combinations has already ruled out an explicit formant
    // option, so nothing the user typed is overwritten.
    if (p.Given("--keep-formants")) {
        s.keepFormants = true;
        s.formant = 1.0L / s.pitch;
    }
    return true;
}

bool read_processing(const Parsed &p, StretchSettings &s, std::ostream &err)
{
    if (p.Given("--mode") && !mode_value(p.Value("--mode"), s.mode))
        return usage_error(err, "--mode: '" + ShownName(p.Value("--mode")) + "' is not a mode (long, short, 3, 4, 6 or 11)");
    int quality = 1;
    // Without the option s.quality keeps the value it came with; the local's starting value is not
    // used then.
    if (p.Given("--quality")) {
        if (!read_integer(p, "--quality", 0, 3, quality, err)) return false;
        s.quality = TralvoQualityLevel0 + quality;
    }
    s.spectral = p.Given("--spectral");
    s.antialias = !p.Given("--no-antialias");
    s.correct = p.Given("--correct");
    if (p.Given("--reference") && !read_number(p, "--reference", {400, 500}, s.referenceHz, err)) return false;
    if (p.Given("--smoothing") && !read_number(p, "--smoothing", {0, 20}, s.smoothing, err)) return false;
    if (p.Given("--target") && !read_number(p, "--target", {0, kMaxTargetHz, true}, s.targetHz, err)) return false;
    // Tests the mode in the settings rather than the option, so it also covers a command line
    // without --mode. It therefore has to follow the reading of both.
    if (s.correct && s.mode != TralvoModeSingleBandLong && s.mode != TralvoModeSingleBandShort)
        return usage_error(err, "--correct works only in the one-band modes (-m short or -m long)");
    return true;
}

bool read_files(const Parsed &p, ToolOptions &options, std::ostream &err)
{
    const std::vector<std::string> &files = p.files;
    // With a folder every file is an INPUT, even a single one. Without it there must be exactly
    // two, the INPUT and then the OUTPUT.
    if (p.Given("--output-dir")) {
        options.outputDir = p.Value("--output-dir");
        if (options.outputDir.empty()) return usage_error(err, "--output-dir: the name of the folder is empty");
        if (files.empty()) return usage_error(err, "no INPUT given for -o " + ShownName(options.outputDir));
        options.inputs = files;
        return true;
    }
    if (files.empty()) return usage_error(err, "no INPUT and OUTPUT given (tralvo --help shows the usage)");
    if (files.size() == 1)
        return usage_error(err, "no OUTPUT given after INPUT " + ShownName(files[0]) + " (or -o DIR for a batch into DIR)");
    if (files.size() > 2)
        return usage_error(err, std::to_string(files.size()) +
                              " files given: name one INPUT and one OUTPUT, or several INPUTs and -o DIR");
    options.inputs = {files[0]};
    options.output = files[1];
    return true;
}

bool read_other(const Parsed &p, ToolOptions &options, std::ostream &err)
{
    options.quiet = p.Given("--quiet");
    if (p.Given("--type")) options.outputType = p.Value("--type");
    if (p.Given("--jobs") && !read_integer(p, "--jobs", 1, kMaxJobs, options.jobs, err)) return false;
    return true;
}

// Turns the split command line into the tool's options; false after printing a usage error.
bool interpret(const Parsed &p, ToolOptions &options, std::ostream &err)
{
    // The combinations come first, so the readers may assume that at most one option of each
    // exclusive group is given. The chain stops at the first failure, so a single message is
    // printed, and the options may then be partly filled.
    return check_combinations(p, err) && read_length(p, options, err) &&
           read_pitch_and_formants(p, options.settings, err) && read_processing(p, options.settings, err) &&
           read_other(p, options, err) && read_files(p, options, err);
}

// Finds the first argument CLI11 could not place. The separator "--" may be among those left over
// and is no error.
bool first_unknown(const CLI::App &app, std::string &argument)
{
    for (const std::string &a : app.remaining())
        if (a != "--") {
            argument = a;
            return true;
        }
    return false;
}

}  // namespace

std::string VersionText()
{
    return std::string("tralvo ") + TralvoVersion();
}

// Returns -1 when options are ready and the tool should go on; otherwise the exit status to end
// with, after the text has been printed.
int ParseCommandLine(int argc, const char *const *argv, ToolOptions &options, std::ostream &out,
                     std::ostream &err)
{
    if (argc <= 1) {
        out << HelpText();
        return kExitUsage;
    }
    // Looks at the raw arguments before CLI11 splits them, and stops at "--" because what follows
    // are file names.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string hint = PeerFormHint(argv[i]);
        if (!hint.empty()) {
            usage_error(err, hint);
            return kExitUsage;
        }
    }
    CLI::App app("", "tralvo");
    // Removes CLI11's built-in help option, whose name would clash with the --help registered from
    // the table.
    app.set_help_flag();
    // Unknown options are kept for first_unknown to name, where CLI11 would otherwise throw its
    // own error.
    app.allow_extras();
    Parsed p;
    p.app = &app;
    register_options(app, p);
    if (!split_arguments(app, argc, argv, err)) return kExitUsage;
    // Answered before unknown options and missing files are checked, so --help works on an
    // otherwise incomplete command line. A value that is missing still fails earlier, in the
    // split.
    if (p.Given("--help")) {
        out << HelpText();
        return kExitSuccess;
    }
    if (p.Given("--version")) {
        out << VersionText() << "\n";
        return kExitSuccess;
    }
    std::string unknown;
    if (first_unknown(app, unknown)) {
        usage_error(err, "unknown option " + ShownName(unknown) + " (tralvo --help lists the options)");
        return kExitUsage;
    }
    return interpret(p, options, err) ? -1 : kExitUsage;
}

bool StretchForDuration(double seconds, int64_t frames, double sampleRate, long double &stretch,
                        std::string &error)
{
    // Guards the division below; with no frames there is no length to stretch.
    if (frames <= 0) {
        error = "--duration: the input is empty, so no duration can be reached";
        return false;
    }
    // The wanted length over the input's: 30 s from 441000 frames at 44100 Hz, which last 10 s,
    // gives 3. The same 30 s from a 2 s input would need 15 and is refused, though stretch has
    // been written by then.
    stretch = static_cast<long double>(seconds) * sampleRate / frames;
    if (stretch >= kMinFactor && stretch <= kMaxFactor) return true;
    char text[200];
    std::snprintf(text, sizeof text,
                  "--duration: %g s from an input of %.3f s needs a stretch factor of %.4Lg, outside the valid "
                  "range 0.1 to 10",
                  seconds, frames / sampleRate, stretch);
    error = text;
    return false;
}
