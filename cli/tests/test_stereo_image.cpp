// A tone panned between two channels keeps its level and phase relation
// through the tool, whose one engine holds both channels. Two independent
// engines, one per channel, let it drift: the test shows the difference.
#include <cmath>
#include <cstdio>
#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "StretchJob.h"
#include "ToolHarness.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kRate = 44100;
constexpr double kSeconds = 2;
// The panned tone (A4) and a second tone (Eb5) mixed differently into each
// channel, so that each channel alone has a different waveform. Both lie in
// the same band of every mode (300 to 1300 Hz in mode 4), where one band's
// period detection must serve both.
constexpr double kPannedHz = 440;
constexpr double kOtherHz = 622.25396744416183;
constexpr double kLeftGain = 0.5, kRightGain = 0.25;  // the panned tone 6 dB lower on the right
constexpr double kRightLag = 1.0;                      // radians
constexpr double kOtherLeft = 0.15, kOtherRight = 0.4;
constexpr int kWindow = 4096;

Audio PannedPair()
{
    Audio a;
    a.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    a.channels = 2;
    a.rate = kRate;
    const int frames = static_cast<int>(kSeconds * kRate);
    a.samples.resize(2 * frames);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double other = std::sin(2 * kPi * kOtherHz * t);
        a.samples[2 * i] = static_cast<float>(kLeftGain * std::sin(2 * kPi * kPannedHz * t) + kOtherLeft * other);
        a.samples[2 * i + 1] =
            static_cast<float>(kRightGain * std::sin(2 * kPi * kPannedHz * t - kRightLag) + kOtherRight * other);
    }
    return a;
}

// Hann-windowed amplitude at `hz` of channel `c` over frames [start, start + kWindow).
std::complex<double> Amplitude(const Audio &a, int c, int64_t start, double hz)
{
    std::complex<double> sum = 0;
    for (int n = 0; n < kWindow; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * n / kWindow);
        const double phase = -2 * kPi * hz * (start + n) / a.rate;
        sum += w * static_cast<double>(a.samples[(start + n) * a.channels + c]) * std::polar(1.0, phase);
    }
    return sum;
}

struct ImageError {
    double levelDb = 0;    // largest deviation of the right/left level ratio
    double phaseDeg = 0;   // largest deviation of the right-left phase difference
};

// The panned tone's right/left relation in windows over the middle of the output,
// against the relation in the input.
ImageError MeasureImage(const Audio &out, double hz)
{
    const std::complex<double> expected = std::polar(kRightGain / kLeftGain, -kRightLag);
    ImageError e;
    for (int64_t start = out.frames() / 8; start + kWindow < 7 * out.frames() / 8; start += kWindow / 2) {
        const std::complex<double> ratio = Amplitude(out, 1, start, hz) / Amplitude(out, 0, start, hz);
        e.levelDb = std::max(e.levelDb, std::fabs(20 * std::log10(std::abs(ratio) / std::abs(expected))));
        e.phaseDeg = std::max(e.phaseDeg, std::fabs(std::arg(ratio / expected)) * 180 / kPi);
    }
    return e;
}

struct ImageCase {
    const char *name;
    std::vector<std::string> options;
    StretchSettings settings;  // the same, for the engines of the comparison
    double pitch;
    // Whether independent engines drift here. In mode 4 the band that holds
    // both tones moves its read positions alike for either channel's content,
    // so the comparison shows nothing there; the shared engine is still checked.
    bool independentDrift = true;
};

StretchSettings Settings(long mode, double stretch, double pitch)
{
    StretchSettings s;
    s.mode = mode;
    s.stretch = stretch;
    s.pitch = pitch;
    return s;
}

void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

class StereoImage : public ::testing::TestWithParam<ImageCase> {};

// Bounds: the Hann window lets the other tone (182 Hz or 17 bins away) in at
// about -90 dB, far below these; what remains is the engine's modulation of
// the windowed sum, which one engine applies alike to both channels.
constexpr double kSharedLevelDb = 0.1;
constexpr double kSharedPhaseDeg = 1;
// Independent engines move their read positions apart by parts of a period:
// errors of tens of degrees.
constexpr double kIndependentPhaseDeg = 20;

TEST_P(StereoImage, OneEngineKeepsThePannedToneWhereIndependentEnginesDrift)
{
    const ImageCase &c = GetParam();
    ScratchDir dir;
    const Audio input = PannedPair();
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", input));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "in.wav", "out.wav"});
    ToolRun run = RunToolBinary(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    Audio shared;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", shared));
    const ImageError one = MeasureImage(shared, kPannedHz * c.pitch);
    EXPECT_LT(one.levelDb, kSharedLevelDb);
    EXPECT_LT(one.phaseDeg, kSharedPhaseDeg);

    Audio independent = shared;
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<float> mono(input.frames()), out;
        for (int64_t i = 0; i < input.frames(); ++i) mono[i] = input.samples[2 * i + ch];
        ASSERT_TRUE(StretchBuffer(c.settings, 1, kRate, mono, out).ok);
        ASSERT_EQ(static_cast<int64_t>(out.size()), shared.frames());
        for (int64_t i = 0; i < shared.frames(); ++i) independent.samples[2 * i + ch] = out[i];
    }
    const ImageError two = MeasureImage(independent, kPannedHz * c.pitch);
    if (c.independentDrift) {
        EXPECT_GT(two.phaseDeg, kIndependentPhaseDeg) << "the comparison shows no drift";
    }
    std::printf("one engine: %.3f dB %.2f deg; independent engines: %.3f dB %.2f deg\n", one.levelDb, one.phaseDeg,
                two.levelDb, two.phaseDeg);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StereoImage,
    ::testing::Values(ImageCase{"Stretch", {"-t", "1.5"}, Settings(TralvoModeSingleBandShort, 1.5, 1), 1},
                      ImageCase{"Compress", {"-t", "0.8"}, Settings(TralvoModeSingleBandShort, 0.8, 1), 1},
                      ImageCase{"PitchUp", {"-p", "3"}, Settings(TralvoModeSingleBandShort, 1, std::pow(2.0, 0.25)),
                                std::pow(2.0, 0.25)},
                      ImageCase{"FourBands", {"-m", "4", "-t", "1.3"}, Settings(TralvoModeFourBands, 1.3, 1), 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
