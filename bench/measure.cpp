// tralvo_measure: renders test signals through every mode of the tool at a
// few stretch and pitch settings and prints how clean the results stay, as a
// Markdown table. Deterministic: the same build prints the same numbers
// (apart from the speed column).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Metrics.h"
#include "Signals.h"
#include "StretchJob.h"

namespace {

constexpr double kRate = 44100;
constexpr double kSeconds = 3;
constexpr double kSkipSeconds = 0.4;  // start and end left out of every measure
constexpr double kClickInterval = 0.25;
constexpr int kToneHarmonics = 8;
constexpr int kChordHarmonics = 6;

// One row of the table, or one row per setting with --detail: the engine mode and the spectral
// switch that are copied into the job's settings.
struct Mode {
    const char *name;  // as the tool's options give it
    long mode;
    bool spectral;
};

const Mode kModes[] = {
    {"-m short (default)", TralvoModeSingleBandShort, false},
    {"-m short --spectral", TralvoModeSingleBandShort, true},
    {"-m long", TralvoModeSingleBandLong, false},
    {"-m 3", TralvoModeThreeBands, false},
    {"-m 4", TralvoModeFourBands, false},
    {"-m 6", TralvoModeSixBands, false},
    {"-m 11", TralvoModeElevenBands, false},
};

// Each setting moves either stretch or pitch and leaves the other neutral, at stretch 1 or 0
// semitones.
struct Setting {
    const char *name;
    double stretch;
    double semitones;
};

const Setting kSettings[] = {{"-t 1.5", 1.5, 0}, {"-t 0.75", 0.75, 0}, {"-p 4", 1, 4}, {"-p -5", 1, -5}};

// The values index the names, the sources and Row::score, so a new measure goes before
// kMeasureCount and needs a name at the same position as well as a case in Source and Score.
enum Measure { kTone, kChord, kClicks, kVowel, kRegisters, kMeasureCount };
const char *const kMeasureNames[kMeasureCount] = {"tone", "chord", "clicks", "vowel", "bass+treble"};

// Source and Score both take the roots from here, so the chord that is played and the partials
// that are looked for cannot drift apart.
const std::vector<double> &ChordRoots()
{
    static const std::vector<double> roots = {signals::NoteHz(48), signals::NoteHz(52), signals::NoteHz(55),
                                              signals::NoteHz(60), signals::NoteHz(64)};
    return roots;
}

constexpr double kToneHz = 220;
// G#3: a period of 212.4 frames, so no measure profits from a whole-frame period.
constexpr double kVowelHz = 207.65234878997256;
// B1 and D6, far apart and not in a simple ratio: one band cannot suit both.
constexpr double kBassHz = 61.735412657015513;
constexpr double kTrebleHz = 1174.6590716696303;

// Takes a by value and adds into that copy. The result has the length of a: what b has beyond it
// is dropped.
std::vector<float> Mix(std::vector<float> a, const std::vector<float> &b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
    return a;
}

// Frequencies and harmonic counts here have to match those in Score, which counts on knowing which
// partials the signal holds.
std::vector<float> Source(Measure m)
{
    switch (m) {
    case kTone: return signals::HarmonicTone(kToneHz, kToneHarmonics, kSeconds, kRate, 0.3);
    case kChord: return signals::Chord(ChordRoots(), kChordHarmonics, kSeconds, kRate, 0.08);
    case kClicks: return signals::ClickTrain(kClickInterval, kSeconds, kRate, 0.5);
    case kRegisters: return Mix(signals::HarmonicTone(kBassHz, kToneHarmonics, kSeconds, kRate, 0.3),
                                signals::HarmonicTone(kTrebleHz, 3, kSeconds, kRate, 0.15));
    default: return signals::SungVowel(kVowelHz, kVowelHz, 0, kSeconds, kRate, 0.5);
    }
}

// The measure of `m` on `signal`, rendered with `stretch` and frequency `ratio`.
double Score(Measure m, const std::vector<float> &signal, double stretch, double ratio)
{
    const double nyquist = kRate / 2;
    switch (m) {
    case kTone:
        // Only ratio moves the expected partials, as a stretch leaves frequencies alone. At "-p 4"
        // the fundamental is looked for near 220 * 1.26 = 277.2 Hz.
        return metrics::HarmonicPurity(signal, kRate, metrics::Partials({kToneHz}, kToneHarmonics, ratio, nyquist),
                                       kSkipSeconds);
    case kChord:
        return metrics::HarmonicPurity(signal, kRate, metrics::Partials(ChordRoots(), kChordHarmonics, ratio, nyquist),
                                       kSkipSeconds);
    // Clicks are the reverse case: stretch moves them and pitch does not. At "-t 1.5" they are
    // expected every 0.375 s.
    case kClicks: return metrics::ClickSharpness(signal, kRate, kClickInterval * stretch, kSkipSeconds);
    case kRegisters: {
        // The partials of both registers go into one list; with the bass alone, the treble would
        // count as error.
        std::vector<double> partials = metrics::Partials({kBassHz}, kToneHarmonics, ratio, nyquist);
        for (double f : metrics::Partials({kTrebleHz}, 3, ratio, nyquist)) partials.push_back(f);
        return metrics::HarmonicPurity(signal, kRate, partials, kSkipSeconds);
    }
    default: {
        // Enough harmonics to reach 0.45 of the sample rate: 95 of them, the highest near 19.7 kHz
        // at ratio 1.
        const int harmonics = static_cast<int>(0.45 * kRate / kVowelHz);
        return metrics::HarmonicPurity(signal, kRate, metrics::Partials({kVowelHz}, harmonics, ratio, nyquist),
                                       kSkipSeconds);
    }
    }
}

// Holds one setting's results or the running mean over the settings. The zero initialisers matter,
// since both the scores of the mean and the times are added up from them.
struct Row {
    double score[kMeasureCount] = {};
    double audioSeconds = 0, wallSeconds = 0;
};

// Renders and scores all sources at one mode and setting. It stops at the first failure, leaving
// the row partly filled, so the row is of use only when the result is true.
bool Render(const Mode &mode, const Setting &setting, const std::vector<float> (&sources)[kMeasureCount], Row &row)
{
    StretchSettings s;
    s.mode = mode.mode;
    s.spectral = mode.spectral;
    s.stretch = setting.stretch;
    // Semitones to a frequency factor: 4 gives about 1.26 and -5 about 0.749. The job gets it in
    // long double; ratio is the same factor for Score.
    s.pitch = std::pow(2.0L, setting.semitones / 12.0L);
    const double ratio = std::pow(2.0, setting.semitones / 12.0);
    for (int m = 0; m < kMeasureCount; ++m) {
        std::vector<float> out;
        StretchResult r = StretchBuffer(s, 1, kRate, sources[m], out);
        if (!r.ok) {
            std::fprintf(stderr, "tralvo_measure: %s %s: %s\n", mode.name, setting.name, r.error.c_str());
            return false;
        }
        row.score[m] = Score(static_cast<Measure>(m), out, setting.stretch, ratio);
        // Counts input length, not output length, so the speed column tells how much source audio
        // is handled per second.
        row.audioSeconds += sources[m].size() / kRate;
        row.wallSeconds += r.seconds;
    }
    return true;
}

// Prints the same columns as PrintRow: a name, one per measure, then speed. A column added in one
// has to be added in the other.
void PrintHeader(const char *first)
{
    std::printf("| %s |", first);
    for (const char *name : kMeasureNames) std::printf(" %s |", name);
    std::printf(" speed |\n|---|");
    for (int m = 0; m < kMeasureCount; ++m) std::printf("---:|");
    std::printf("---:|\n");
}

void PrintRow(const std::string &name, const Row &row)
{
    std::printf("| %s |", name.c_str());
    // Beyond 99 dB the measure only shows the absence of any error (clicks of the input).
    for (double v : row.score) std::printf(v > 99 ? " >99 |" : " %.1f |", v);
    // The input row was never rendered and has no time, so it gets a dash and the division by zero
    // is avoided.
    if (row.wallSeconds > 0)
        std::printf(" %.0fx |\n", row.audioSeconds / row.wallSeconds);
    else
        std::printf(" - |\n");
}

}  // namespace

int main(int argc, char **argv)
{
    const bool detail = argc > 1 && std::strcmp(argv[1], "--detail") == 0;
    if (argc > 1 && !detail) {
        std::fprintf(stderr, "usage: tralvo_measure [--detail]\n");
        return 2;
    }
    std::vector<float> sources[kMeasureCount];
    Row input;
    for (int m = 0; m < kMeasureCount; ++m) {
        sources[m] = Source(static_cast<Measure>(m));
        // Scored at stretch 1 and ratio 1, this shows what each measure gives for the untouched
        // signal, the row to read the modes against.
        input.score[m] = Score(static_cast<Measure>(m), sources[m], 1, 1);
    }
    std::printf("Harmonic purity of tone, chord, vowel and bass+treble, sharpness of clicks, in dB (higher is cleaner); "
                "%s; speed as a multiple of real time.\n\n",
                detail ? "one row per setting" : "mean over -t 1.5, -t 0.75, -p 4, -p -5");
    PrintHeader(detail ? "mode, setting" : "mode");
    PrintRow("unprocessed input", input);
    for (const Mode &mode : kModes) {
        Row mean;
        for (const Setting &setting : kSettings) {
            Row row;
            if (!Render(mode, setting, sources, row)) return 1;
            if (detail) PrintRow(std::string(mode.name) + ", " + setting.name, row);
            // Each score enters already divided by the number of settings, so the sum is the mean
            // once the loop ends. The times are plain sums, which makes the speed total audio over
            // total time.
            for (int m = 0; m < kMeasureCount; ++m) mean.score[m] += row.score[m] / std::size(kSettings);
            mean.audioSeconds += row.audioSeconds;
            mean.wallSeconds += row.wallSeconds;
        }
        if (!detail) PrintRow(mode.name, mean);
        // Shows each mode's rows as soon as they are done, even when the output goes to a pipe or
        // a file.
        std::fflush(stdout);
    }
    return 0;
}
