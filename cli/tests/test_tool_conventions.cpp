// The conventions the tool shares with other stretch tools: the manual page
// in step with the help, -F, options anywhere on the line, and the hints
// that appear only where they are due.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ToolHarness.h"

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr double kTwoPi = 6.283185307179586;

std::string Trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The option heads of the help ("-t, --time X", "--formant RATIO"): the
// lines indented by 2 (with a short name) or 6 (long name only), up to the
// two blanks before the text.
std::vector<std::string> HelpOptionHeads(const std::string &help)
{
    std::vector<std::string> heads;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        const bool withShort = line.rfind("  -", 0) == 0 && line.size() > 3 && line[3] != '-';
        const bool longOnly = line.rfind("      --", 0) == 0;
        if (!withShort && !longOnly) continue;
        heads.push_back(Trimmed(line.substr(0, line.find("  ", 6))));
    }
    return heads;
}

// The roff line with its font changes removed and its escaped hyphens plain.
std::string PlainRoff(std::string line)
{
    for (const char *font : {"\\fB", "\\fR", "\\fI", "\\fP"})
        for (size_t at; (at = line.find(font)) != std::string::npos;) line.erase(at, 3);
    for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
    return Trimmed(line);
}

// The option heads of the manual page: the line after each .TP of the OPTIONS section.
std::vector<std::string> ManOptionHeads(const std::string &page)
{
    std::vector<std::string> heads;
    std::istringstream lines(page);
    std::string line;
    bool inOptions = false, afterTp = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        if (afterTp) heads.push_back(PlainRoff(line));
        afterTp = line == ".TP";
    }
    return heads;
}

TEST(ToolManual, ListsTheOptionsOfTheHelpInItsOrder)
{
    ScratchDir dir;
    ToolRun run = RunToolBinary({"--help"}, dir.path());
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> help = HelpOptionHeads(run.out);
    const std::vector<std::string> manual = ManOptionHeads(ReadBytes(TRALVO_MAN_PAGE));
    ASSERT_GT(help.size(), 20u) << run.out;
    EXPECT_EQ(manual, help);
    // A check that the parsing of both finds what it should.
    EXPECT_NE(std::find(help.begin(), help.end(), "-t, --time X"), help.end());
    EXPECT_NE(std::find(help.begin(), help.end(), "--formant-semitones S"), help.end());
}

TEST(ToolManual, RendersWithoutWarnings)
{
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    ScratchDir dir;
    const std::string command =
        std::string("groff -man -Tutf8 -ww -z '") + TRALVO_MAN_PAGE + "' 2>'" + (dir / "warnings") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadBytes(dir / "warnings"), "");
}

// A vowel: harmonics of 150 Hz under formants at 700 and 1200 Hz.
Audio Vowel(double seconds)
{
    Audio a;
    a.format = kWav16;
    const int64_t frames = std::llround(seconds * a.rate);
    a.samples.resize(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        double v = 0;
        for (int k = 1; k * 150.0 < 4000; ++k) {
            const double f = k * 150.0;
            const double gain = std::exp(-std::pow((f - 700) / 150, 2)) +
                                0.7 * std::exp(-std::pow((f - 1200) / 150, 2)) + 0.02;
            v += gain * std::sin(kTwoPi * f * i / a.rate);
        }
        a.samples[i] = static_cast<float>(0.25 * v);
    }
    return a;
}

// Spectral centroid from 200 to 4000 Hz of a Hann-windowed stretch of 8192
// frames in the middle of the signal: 5.4 Hz per bin.
double Centroid(const Audio &audio)
{
    const int64_t n = 8192, start = audio.frames() / 2 - n / 2;
    double num = 0, den = 0;
    for (int bin = static_cast<int>(200.0 * n / audio.rate); bin * audio.rate / n < 4000; ++bin) {
        double re = 0, im = 0;
        for (int64_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(kTwoPi * (i + 0.5) / n);
            const double x = w * audio.samples[start + i];
            re += x * std::cos(kTwoPi * bin * i / n);
            im -= x * std::sin(kTwoPi * bin * i / n);
        }
        const double power = re * re + im * im;
        num += power * bin * audio.rate / n;
        den += power;
    }
    return num / den;
}

struct Rendered {
    int status;
    Audio audio;
};

Rendered Render(const ScratchDir &dir, std::vector<std::string> args, const std::string &output)
{
    args.push_back("in.wav");
    args.push_back(output);
    Rendered r;
    r.status = RunToolBinary(args, dir.path()).status;
    if (r.status == 0 && !ReadAudioFile(dir / output, r.audio)) r.status = -1;
    return r;
}

// Five semitones down moves the vowel's envelope with its harmonics, by
// 0.75; -F applies the inverse formant factor, which moves it back as far as
// the engine's formant shift reaches (a factor of 1.5 moves the centroid by
// about 1.33). Measured in every mode here: the centroid of about 880 Hz
// falls to 0.75 of it without -F and to 0.86 to 0.88 with it.
class ToolKeepFormants : public ::testing::TestWithParam<const char *> {};

TEST_P(ToolKeepFormants, MovesTheEnvelopeBackTowardTheInput)
{
    const std::string mode = GetParam();
    ScratchDir dir;
    const Audio vowel = Vowel(1.0);
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", vowel));
    const Rendered moved = Render(dir, {"-q", "-m", mode, "-p", "-5"}, "moved.wav");
    const Rendered kept = Render(dir, {"-q", "-m", mode, "-p", "-5", "-F"}, "kept.wav");
    ASSERT_EQ(moved.status, 0);
    ASSERT_EQ(kept.status, 0);
    const double before = Centroid(vowel), movedRatio = Centroid(moved.audio) / before,
                 keptRatio = Centroid(kept.audio) / before;
    std::printf("mode %s: centroid %.0f Hz; -p -5: x %.3f, -p -5 -F: x %.3f\n", mode.c_str(), before, movedRatio,
                keptRatio);
    EXPECT_LT(movedRatio, 0.8);
    EXPECT_GT(keptRatio / movedRatio, 1.1);
    EXPECT_LT(keptRatio, 1.05);
}

INSTANTIATE_TEST_SUITE_P(Modes, ToolKeepFormants, ::testing::Values("short", "long", "4"),
                         [](const auto &info) { return std::string("mode_") + info.param; });

// -F is the inverse of the transposition as --formant-semitones would give it.
TEST(ToolKeepFormantsEquivalence, EqualsTheOppositeFormantShift)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", Vowel(0.5)));
    const struct {
        std::vector<std::string> withF, explicitShift;
    } pairs[] = {
        {{"-q", "-p", "-5", "-F"}, {"-q", "-p", "-5", "--formant-semitones", "5"}},
        {{"-q", "--keep-formants", "-p", "7"}, {"-q", "-p", "7", "--formant-semitones", "-7"}},
    };
    for (const auto &p : pairs) {
        const Rendered a = Render(dir, p.withF, "a.wav");
        const Rendered b = Render(dir, p.explicitShift, "b.wav");
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        ASSERT_EQ(a.audio.samples.size(), b.audio.samples.size());
        EXPECT_EQ(std::memcmp(a.audio.samples.data(), b.audio.samples.data(), a.audio.samples.size() * sizeof(float)),
                  0)
            << p.withF[2] << " " << p.withF[3];
    }
}

TEST(ToolArguments, OptionsMayFollowTheFiles)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", SineAudio(kWav16, 44100, 0.5, 440, {0.5}, {0})));
    ToolRun run = RunToolBinary({"in.wav", "-t", "1.5", "out.wav", "-q"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    Audio out;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", out));
    EXPECT_EQ(out.frames(), std::llround(0.5 * 44100 * 1.5));
}

// Hints answer only what reads as another tool's form or as a percentage.
struct NoHintCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
    int status = 2;  // 1 where the options pass and the missing input fails
};

void PrintTo(const NoHintCase &c, std::ostream *os) { *os << c.name; }

class ToolHints : public ::testing::TestWithParam<NoHintCase> {};

TEST_P(ToolHints, AppearOnlyWhereDue)
{
    const NoHintCase &c = GetParam();
    ScratchDir dir;
    ToolRun run = RunToolBinary(c.args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("did you mean"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("tralvo takes"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolHints,
    ::testing::Values(NoHintCase{"BelowTheRange", {"-T", "0.05", "in.wav", "out.wav"}, "valid range 0.1 to 10"},
                      NoHintCase{"AboveAnyPercentage", {"-t", "1001", "in.wav", "out.wav"}, "valid range 0.1 to 10"},
                      NoHintCase{"TenIsInRange", {"-t", "10", "in.wav", "out.wav"}, "cannot open in.wav", 1},
                      NoHintCase{"SemitonesAreNoPercentage", {"-p", "120", "in.wav", "out.wav"}, "valid range"},
                      NoHintCase{"DurationIsNoFactor", {"-D", "0", "in.wav", "out.wav"}, "valid range above 0"},
                      NoHintCase{"OwnTempoForm", {"--tempo=2", "in.wav", "out.wav"}, "cannot open in.wav", 1},
                      NoHintCase{"OwnPitchForm", {"--pitch=3", "in.wav", "out.wav"}, "cannot open in.wav", 1}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
