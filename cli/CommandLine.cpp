#include "CommandLine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace {

// The factor limits of the engine's properties (0.1 is the double 0.1 widened).
constexpr long double kMinFactor = static_cast<long double>(0.1);
constexpr long double kMaxFactor = 10.0L;
// 12 * log2(10): the semitones that reach a factor of 10.
constexpr double kMaxSemitones = 39.86313713864835;
// The engine runs at 44100 Hz or more, so targets up to 22050 Hz lie below its Nyquist frequency.
constexpr double kMaxTargetHz = 22050;

const char kFooter[] = R"(
Sample rates: the engine runs at 44100 to 48000 Hz. Files at other rates
(1000 to 768000 Hz, so every common rate from 8000 to 192000 Hz) are
converted with libsamplerate to the nearest of those rates and back, so the
output keeps the input's rate.

Channels: all channels of a file go through one engine, share its period
detection and read positions, and so keep their level and phase relations
(the stereo image).

Length: the output has exactly round(input frames x stretch) frames; the end
is trimmed or padded with silence.

Modes (-m), as the tool's measurement (tralvo_measure) rates them:
  short  the default: one band of 2048 frames, windowed overlap-add. The
         purest single tones and voices and the sharpest clicks.
  long   one spectral band of 4096 frames. Better for dense chords (about
         12 dB purer than short on a five-note chord), but it smears clicks.
  3, 4, 6, 11  that many bands, long frames for the low and short frames for
         the high register, for material whose registers need different
         frame lengths. -m 4 measured best of them, second to long on chords;
         on a bass-and-treble mix none was purer than short.
--spectral processes the bands of modes short to 11 spectrally; it measured
below the default. Pitch correction works in the one-band modes only.

Files: WAV, AIFF, FLAC and Ogg/Vorbis, read and written with libsndfile;
the output type follows OUTPUT's extension and keeps the input's sample format
where the type allows it (float for float input). The output is written to a
temporary file beside OUTPUT and renamed when processing succeeded, so a
failure leaves OUTPUT as it was. OUTPUT may not be INPUT.

Demo: 'tralvo demo [DIR]' renders a built-in piece into DIR (default
demo-out/) with several settings and prints a table of the results.

Exit status: 0 on success, 1 for file or processing errors, 2 for usage errors.
)";

std::string Shown(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

bool ParseNumber(const std::string &text, double &value)
{
    if (text.empty()) return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

// Accepts numbers from lo to hi inclusive (or above lo, when `aboveLo`).
CLI::Validator NumberIn(double lo, double hi, bool aboveLo = false)
{
    std::string range = aboveLo ? "above " + Shown(lo) + " up to " + Shown(hi) : Shown(lo) + " to " + Shown(hi);
    return CLI::Validator(
        [lo, hi, aboveLo, range](std::string &text) -> std::string {
            double v;
            if (!ParseNumber(text, v)) return "'" + text + "' is not a number";
            if (v < lo || v > hi || (aboveLo && v == lo)) return text + " is outside the valid range " + range;
            return std::string();
        },
        "");
}

bool ModeValue(const std::string &name, long &mode)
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

CLI::Validator IntegerIn(int lo, int hi)
{
    return CLI::Validator(
        [lo, hi](std::string &text) -> std::string {
            double v;
            if (!ParseNumber(text, v) || v != std::floor(v)) return "'" + text + "' is not a whole number";
            if (v < lo || v > hi)
                return text + " is outside the valid range " + std::to_string(lo) + " to " + std::to_string(hi);
            return std::string();
        },
        "");
}

CLI::Validator ModeName()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            long mode;
            if (ModeValue(text, mode)) return std::string();
            return "'" + text + "' is not a mode (long, short, 3, 4, 6 or 11)";
        },
        "");
}

long double FromSemitones(double semitones)
{
    return std::pow(2.0L, static_cast<long double>(semitones) / 12.0L);
}

// A factor derived from semitones may round just past a limit; refuse it with the semitone range.
bool FactorInRange(long double factor, const char *option, double semitones, std::ostream &err)
{
    if (factor >= kMinFactor && factor <= kMaxFactor) return true;
    err << "tralvo: " << option << ": " << Shown(semitones) << " is outside the valid range "
        << Shown(-kMaxSemitones) << " to " << Shown(kMaxSemitones) << "\n";
    return false;
}

struct RawOptions {
    double time = 1, tempo = 1, duration = 0, pitch = 0, frequency = 1, formant = 1, formantSemitones = 0;
    std::string mode = "short";
    int quality = 1;
    bool spectral = false, correct = false;
    double reference = 440, smoothing = 0, target = 0;
};

// Turns the parsed values into the tool's options; false after printing a usage error.
bool Interpret(const CLI::App &app, const RawOptions &raw, ToolOptions &options, std::ostream &err)
{
    StretchSettings &s = options.settings;
    if (app.count("--time")) s.stretch = raw.time;
    if (app.count("--tempo")) s.stretch = 1.0L / raw.tempo;
    if (app.count("--duration")) options.durationSeconds = raw.duration;
    if (app.count("--frequency")) s.pitch = raw.frequency;
    if (app.count("--pitch")) {
        s.pitch = FromSemitones(raw.pitch);
        if (!FactorInRange(s.pitch, "--pitch", raw.pitch, err)) return false;
    }
    if (app.count("--formant")) s.formant = raw.formant;
    if (app.count("--formant-semitones")) {
        s.formant = FromSemitones(raw.formantSemitones);
        if (!FactorInRange(s.formant, "--formant-semitones", raw.formantSemitones, err)) return false;
    }
    ModeValue(raw.mode, s.mode);
    s.quality = TralvoQualityLevel0 + raw.quality;
    s.spectral = raw.spectral;
    s.correct = raw.correct;
    s.referenceHz = raw.reference;
    s.smoothing = raw.smoothing;
    s.targetHz = app.count("--target") ? raw.target : -1.0;
    if (s.correct && s.mode != TralvoModeSingleBandLong && s.mode != TralvoModeSingleBandShort) {
        err << "tralvo: --correct works only in the one-band modes (-m short or -m long)\n";
        return false;
    }
    return true;
}

void AddOptions(CLI::App &app, RawOptions &raw, ToolOptions &options)
{
    const std::string factors = "0.1 to 10";
    const std::string semitones = Shown(-kMaxSemitones) + " to " + Shown(kMaxSemitones);
    app.add_option("INPUT", options.input, "audio file to read")->required()->type_name("");
    app.add_option("OUTPUT", options.output, "audio file to write (.wav, .aiff, .flac, .ogg)")
        ->required()
        ->type_name("");

    auto *time = app.add_option("-t,--time", raw.time,
                                "stretch factor: output duration = input duration x X; " + factors + " (default 1)")
                     ->type_name("X")
                     ->check(NumberIn(0.1, 10));
    auto *tempo = app.add_option("-T,--tempo", raw.tempo,
                                 "tempo factor: output duration = input duration / X; " + factors + " (default 1)")
                      ->type_name("X")
                      ->check(NumberIn(0.1, 10));
    auto *duration = app.add_option("-D,--duration", raw.duration,
                                    "output duration in seconds, above 0; the stretch it needs must lie within " +
                                        factors + " (default: the input's duration)")
                         ->type_name("SECONDS")
                         ->check(NumberIn(0, 1e9, true));
    time->excludes(tempo)->excludes(duration);
    tempo->excludes(duration);

    auto *pitch = app.add_option("-p,--pitch", raw.pitch, "transposition in semitones; " + semitones + " (default 0)")
                      ->type_name("SEMITONES")
                      ->check(NumberIn(-kMaxSemitones, kMaxSemitones));
    auto *frequency =
        app.add_option("-f,--frequency", raw.frequency, "transposition as a frequency ratio; " + factors + " (default 1)")
            ->type_name("RATIO")
            ->check(NumberIn(0.1, 10));
    pitch->excludes(frequency);

    auto *formant = app.add_option("--formant", raw.formant,
                                   "spectral-envelope factor, applied before the transposition; " + factors +
                                       " (default 1). The inverse of the pitch ratio keeps the formants")
                        ->type_name("RATIO")
                        ->check(NumberIn(0.1, 10));
    auto *formantSemitones =
        app.add_option("--formant-semitones", raw.formantSemitones,
                       "the same in semitones; " + semitones + " (default 0). -p -5 --formant-semitones 5 keeps the formants")
            ->type_name("S")
            ->check(NumberIn(-kMaxSemitones, kMaxSemitones));
    formant->excludes(formantSemitones);

    app.add_option("-m,--mode", raw.mode, "short (default), long, 3, 4, 6 or 11 bands; see Modes below")
        ->type_name("NAME")
        ->check(ModeName());
    app.add_option("--quality", raw.quality,
                   "0 to 3 (default 1). 0: overlap 4, narrow period search; 1: overlap 6; 2 and 3: overlap 6, "
                   "every band with the shortest band's hop, without decimated period search")
        ->type_name("N")
        ->check(IntegerIn(0, 3));
    app.add_flag("--spectral", raw.spectral,
                 "process the bands spectrally instead of by windowed overlap-add (default off; mode long always does)");

    auto *correct = app.add_flag("--correct", raw.correct,
                                 "correct the pitch to the nearest semitone (default off; modes short and long)");
    correct->excludes(pitch)->excludes(frequency);
    app.add_option("--reference", raw.reference, "tuning of the semitone grid in Hz; 400 to 500 (default 440)")
        ->type_name("HZ")
        ->check(NumberIn(400, 500))
        ->needs(correct);
    app.add_option("--smoothing", raw.smoothing,
                   "how slowly the correction follows; 0 (at once) to 20 (default 0)")
        ->type_name("X")
        ->check(NumberIn(0, 20))
        ->needs(correct);
    app.add_option("--target", raw.target,
                   "correct toward this frequency in Hz instead of the nearest semitone; above 0 up to " +
                       Shown(kMaxTargetHz) + " (default: none)")
        ->type_name("HZ")
        ->check(NumberIn(0, kMaxTargetHz, true))
        ->needs(correct);
    app.add_option("--type", options.outputType,
                   "the output's file type (wav, aiff, flac, ogg, opus, mp3); default: OUTPUT's extension")
        ->type_name("TYPE");
    app.add_flag("-q,--quiet", options.quiet, "no progress bar (shown on a terminal for inputs over 5 s) and no summary");
}

}  // namespace

int ParseCommandLine(int argc, const char *const *argv, ToolOptions &options, std::ostream &out,
                     std::ostream &err)
{
    CLI::App app("Stretches time, transposes and shifts the formants of an audio file.", "tralvo");
    app.set_version_flag("--version", std::string(TralvoVersion()), "print the library's version and exit");
    app.footer(kFooter);
    app.get_formatter()->column_width(30);
    RawOptions raw;
    AddOptions(app, raw, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        out << app.help();
        return kExitSuccess;
    } catch (const CLI::CallForVersion &e) {
        out << e.what() << "\n";
        return kExitSuccess;
    } catch (const CLI::ParseError &e) {
        err << "tralvo: " << e.what() << "\n";
        return kExitUsage;
    }
    return Interpret(app, raw, options, err) ? -1 : kExitUsage;
}

bool StretchForDuration(double seconds, int64_t frames, double sampleRate, long double &stretch,
                        std::string &error)
{
    if (frames <= 0) {
        error = "--duration: the input is empty, so no duration can be reached";
        return false;
    }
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
