/*
 * Renders two built-in mono signals, a piece and its vowel, through the stretcher with a fixed
 * list of settings, and prints a table row for each file. RunDemoCommand parses the folder and
 * hands it to RunDemo, which writes both sources first, then takes the entries of Renderings one
 * at a time through Render and PrintRow. The sources stay in memory as float samples, which Render
 * feeds to RunStretch through callbacks. Each file ends with its writer's Commit, and the first
 * failure stops the run with a message on the error stream.
 */
#include "Demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "Progress.h"
#include "ShownName.h"
#include "Signals.h"
#include "SoundFile.h"
#include "StretchJob.h"

namespace {

constexpr double kDemoRate = 44100;

// The options text is just printed, while the settings drive the run, so a change to one needs the
// same change in the other or the table shows a command with a different result.
struct Rendering {
    const char *file;
    const char *options;  // the tool's options that give the same result
    bool vowel;           // source: the vowel alone instead of the whole piece
    StretchSettings settings;
};

StretchSettings With(long double stretch, long double pitch, long double formant, bool correct = false)
{
    StretchSettings s;
    s.stretch = stretch;
    s.pitch = pitch;
    s.formant = formant;
    s.correct = correct;
    return s;
}

long double Semitones(double s)
{
    // Twelve semitones double the factor: 3 gives 2^0.25, about 1.1892, and -5 gives about 0.7492.
    return std::pow(2.0L, static_cast<long double>(s) / 12.0L);
}

std::vector<Rendering> Renderings()
{
    // A tempo of 1.5 is a stretch of 1/1.5, about 0.6667. In the -5 entry the formant factor,
    // about 1.3348, is the inverse of the pitch factor, so the two multiply to 1.
    return {
        {"stretch-1.5.wav", "-t 1.5", false, With(1.5L, 1, 1)},
        {"tempo-1.5.wav", "-T 1.5", false, With(1.0L / 1.5L, 1, 1)},
        {"pitch+3.wav", "-p 3", false, With(1, Semitones(3), 1)},
        {"pitch-5-formants-kept.wav", "-p -5 --formant-semitones 5", false, With(1, Semitones(-5), Semitones(5))},
        {"formant-1.3.wav", "--formant 1.3", false, With(1, 1, 1.3L)},
        {"vowel-corrected.wav", "--correct (vowel.wav)", true, With(1, 1, 1, true)},
    };
}

bool WriteWav(const std::string &path, const std::vector<float> &samples, std::string &error)
{
    SafeSoundFileWriter writer;
    if (!writer.Open(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, static_cast<int>(kDemoRate), error)) return false;
    if (!writer.Write(samples.data(), static_cast<int64_t>(samples.size()))) {
        error = writer.error();
        return false;
    }
    return writer.Commit(error);
}

// Stretches `source` into `path`; the wall-clock seconds in `seconds`.
bool Render(const std::string &path, const std::vector<float> &source, const StretchSettings &settings,
            double &seconds, int64_t &frames, std::string &error)
{
    SafeSoundFileWriter writer;
    if (!writer.Open(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, static_cast<int>(kDemoRate), error)) return false;
    size_t position = 0;
    auto read = [&source, &position](float *p, int64_t n) {
        // With one channel a frame is one sample. For 100 samples and requests of 64, successive
        // calls return 64, 36 and then 0.
        int64_t take = std::min<int64_t>(n, static_cast<int64_t>(source.size() - position));
        std::copy(source.begin() + position, source.begin() + position + take, p);
        position += take;
        return take;
    };
    auto write = [&writer](const float *p, int64_t n) { return writer.Write(p, n); };
    StretchResult result =
        RunStretch(settings, StreamFormat{1, kDemoRate, static_cast<int64_t>(source.size())}, read, write);
    if (!result.ok) {
        // A failed write also ends the run, so the writer's own message comes first; the run's
        // message gets the file name added.
        error = writer.error().empty() ? ShownName(path) + ": " + result.error : writer.error();
        return false;
    }
    seconds = result.seconds;
    frames = result.framesOut;
    return writer.Commit(error);
}

std::string Factor(long double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", static_cast<double>(v));
    return text;
}

void PrintRow(std::ostream &out, const std::string &file, const std::string &options, const std::string &stretch,
              const std::string &pitch, const std::string &formant, double seconds, const std::string &speed)
{
    char line[256];
    // The widths match the header row in RunDemo: 7 digits plus " s" fill its 9-column duration.
    // They are minimums, so a longer text shifts the rest of its row.
    std::snprintf(line, sizeof line, "%-26s %-29s %-8s %-7s %-8s %7.2f s  %s\n", file.c_str(), options.c_str(),
                  stretch.c_str(), pitch.c_str(), formant.c_str(), seconds, speed.c_str());
    out << line;
}

}  // namespace

int RunDemo(const std::string &dir, std::ostream &out, std::ostream &err)
{
    std::error_code code;
    std::filesystem::create_directories(dir, code);
    if (code) {
        err << "tralvo: cannot create " << ShownName(dir) << ": " << code.message() << "\n";
        return kExitFailure;
    }
    const std::vector<float> piece = signals::DemoPiece(kDemoRate);
    const std::vector<float> vowel = signals::DemoVowel(kDemoRate);
    std::string error;
    if (!WriteWav(dir + "/original.wav", piece, error) || !WriteWav(dir + "/vowel.wav", vowel, error)) {
        err << "tralvo: " << error << "\n";
        return kExitFailure;
    }
    char header[256];
    std::snprintf(header, sizeof header, "%-26s %-29s %-8s %-7s %-8s %9s  %s\n", "file", "options", "stretch",
                  "pitch", "formant", "duration", "speed");
    out << "Demo files in " << ShownName(dir) << "/\n" << header;
    PrintRow(out, "original.wav", "(the built-in piece)", "1", "1", "1", piece.size() / kDemoRate, "-");
    PrintRow(out, "vowel.wav", "(its vowel alone)", "1", "1", "1", vowel.size() / kDemoRate, "-");
    for (const Rendering &r : Renderings()) {
        const std::vector<float> &source = r.vowel ? vowel : piece;
        double seconds = 0;
        int64_t frames = 0;
        // Files and rows finished before a failure stay in place.
        if (!Render(dir + "/" + r.file, source, r.settings, seconds, frames, error)) {
            err << "tralvo: " << error << "\n";
            return kExitFailure;
        }
        // The duration comes from the frames written, the speed from the source's length and the
        // time the run took.
        PrintRow(out, r.file, r.options, Factor(r.settings.stretch),
                 r.settings.correct ? "auto" : Factor(r.settings.pitch), Factor(r.settings.formant),
                 frames / kDemoRate, RealTimeText(source.size() / kDemoRate, seconds));
    }
    return kExitSuccess;
}

int RunDemoCommand(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    CLI::App app("Renders a built-in piece (a melody of harmonic notes over a click track, then a sung "
                 "vowel) with several settings and prints a table of the files written.",
                 "tralvo demo");
    std::string dir = "demo-out";
    app.add_option("DIR", dir, "folder for the files (created when missing)")->capture_default_str();
    // CallForHelp derives from ParseError, so its handler has to come first; otherwise --help
    // would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        out << app.help();
        return kExitSuccess;
    } catch (const CLI::ParseError &e) {
        err << "tralvo demo: " << e.what() << "\n";
        return kExitUsage;
    }
    return RunDemo(dir, out, err);
}
