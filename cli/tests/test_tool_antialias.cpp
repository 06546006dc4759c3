// The tool removes what a transposition up would fold back below the
// Nyquist frequency, unless --no-antialias asks for the raw output.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ToolHarness.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Level in dB, against a full-scale sine, of the component at `hz` in the
// middle half of channel 0, through a Hann window (whose gain it removes).
double LevelAt(const Audio &a, double hz)
{
    const int64_t begin = a.frames() / 4, n = a.frames() / 2;
    double re = 0, im = 0, gain = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * i / n);
        const double x = a.samples[static_cast<size_t>((begin + i) * a.channels)];
        re += w * x * std::cos(2 * kPi * hz * i / a.rate);
        im -= w * x * std::sin(2 * kPi * hz * i / a.rate);
        gain += w;
    }
    return 20 * std::log10(2 * std::hypot(re, im) / gain + 1e-30);
}

struct AntialiasCase {
    const char *name;
    bool raw;          // --no-antialias
    double atMostDb;   // the fold product's level relative to the input tone
    double atLeastDb;
};

class ToolAntialias : public ::testing::TestWithParam<AntialiasCase> {};

// 15 kHz an octave up at 44.1 kHz folds to 44100 - 30000 = 14100 Hz. The
// library's filter keeps that product at least 70 dB below the tone; without
// it, the fold product is within a few dB of the tone.
TEST_P(ToolAntialias, FifteenKilohertzAnOctaveUp)
{
    const AntialiasCase &c = GetParam();
    ScratchDir dir;
    const Audio in = SineAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1.0, 15000, {0.5}, {0});
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", in));
    std::vector<std::string> args = {"-q", "-p", "12", "in.wav", "out.wav"};
    if (c.raw) args.insert(args.begin(), "--no-antialias");
    const ToolRun run = RunToolBinary(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", out));
    const double fold = LevelAt(out, 14100) - LevelAt(in, 15000);
    EXPECT_LE(fold, c.atMostDb);
    EXPECT_GE(fold, c.atLeastDb);
}

INSTANTIATE_TEST_SUITE_P(Switch, ToolAntialias,
                         ::testing::Values(AntialiasCase{"Default", false, -70, -400},
                                           AntialiasCase{"NoAntialias", true, 0, -10}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
