// The tool's output lines up with its input: at factor 1 it is a copy, and
// otherwise an event at input time t lands near t × stretch (the engine's
// offset is compensated, and nothing of the input's end is lost).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sndfile.h>

#include "ToolHarness.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Noise, a tone and a click: a signal that no processing leaves unchanged.
Audio Busy(int format, int channels, double seconds)
{
    Audio a;
    a.format = format;
    a.channels = channels;
    a.rate = kRate;
    const long frames = std::lround(seconds * kRate);
    uint32_t seed = 99;
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            double v = 0.3 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * i / kRate);
            v += 0.1 * ((seed >> 8) / 16777216.0 - 0.5);
            if (i % 11025 == 0) v += 0.5;
            a.samples.push_back(static_cast<float>(v));
        }
    return a;
}

bool SameBits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

struct CopyCase {
    const char *name;
    int format;
    int channels;
    std::vector<std::string> options;
};

void PrintTo(const CopyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolCopies : public ::testing::TestWithParam<CopyCase> {};

// Every factor 1 and no correction (also a duration equal to the input's):
// the samples come out as they went in, which the engine at factor 1 would
// only approximate.
TEST_P(ToolCopies, AtFactorOne)
{
    const CopyCase &c = GetParam();
    ScratchDir dir;
    const Audio input = Busy(c.format, c.channels, 1.0);
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", input));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in.wav", "out.wav"});
    const ToolRun run = RunToolBinary(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    Audio output, again;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", output));
    ASSERT_TRUE(ReadAudioFile(dir / "in.wav", again));
    EXPECT_EQ(output.channels, input.channels);
    EXPECT_TRUE(SameBits(output.samples, again.samples));
    EXPECT_NE(run.out.find("cop"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Settings, ToolCopies,
                         ::testing::Values(CopyCase{"FloatMono", kFloatWav, 1, {}},
                                           CopyCase{"FloatStereoTimeOne", kFloatWav, 2, {"-t", "1"}},
                                           CopyCase{"Pcm16Stereo", kWav16, 2, {"-p", "0", "-m", "long"}},
                                           CopyCase{"DurationOfTheInput", kFloatWav, 1, {"-D", "1"}}),
                         [](const ::testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

// A factor of 1.0001 goes through the engine: not a copy.
TEST(ToolCopies, NotForAFactorNearOne)
{
    ScratchDir dir;
    const Audio input = Busy(kFloatWav, 1, 1.0);
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", input));
    const ToolRun run = RunToolBinary({"-t", "1.0001", "in.wav", "out.wav"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    Audio output, again;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", output));
    ASSERT_TRUE(ReadAudioFile(dir / "in.wav", again));
    EXPECT_FALSE(SameBits(output.samples, again.samples));
    EXPECT_EQ(run.out.find("cop"), std::string::npos) << run.out;
}

// ---- Onsets on the time line ----

constexpr double kToneHz = 220.0;
constexpr long kBurstStart = kRate;       // 1 s
constexpr long kBurstLength = kRate * 3 / 10;

Audio Burst()
{
    Audio a;
    a.format = kFloatWav;
    a.rate = kRate;
    for (long i = 0; i < 2 * kBurstStart + kBurstLength; ++i) {
        double v = 0.0;
        if (i >= kBurstStart && i < kBurstStart + kBurstLength)
            for (int k = 1; k <= 4; ++k) v += 0.25 * std::sin(2 * M_PI * k * kToneHz * i / kRate) / k;
        a.samples.push_back(static_cast<float>(v));
    }
    return a;
}

double Centroid(const std::vector<float> &x, long from, long to)
{
    double weighted = 0.0, energy = 0.0;
    for (long i = std::max(0L, from); i < std::min(static_cast<long>(x.size()), to); ++i) {
        const double e = static_cast<double>(x[i]) * x[i];
        weighted += e * i;
        energy += e;
    }
    return energy > 0.0 ? weighted / energy : -1.0;
}

struct AlignCase {
    const char *mode;
    double stretch, pitch;
    long lowestLag;  // the period search's shortest lag in the tone's bands, frames (1: mode long)
};

void PrintTo(const AlignCase &c, std::ostream *os)
{
    *os << c.mode << " " << c.stretch << " " << c.pitch;
}

class ToolAligns : public ::testing::TestWithParam<AlignCase> {};

// A tone burst's energy centroid lands at stretch × its input centroid, up
// to the read positions' pull-back toward whole periods of the tone, which
// moves it by less than R · b / pitch frames (R = pitch × stretch; b the
// first multiple of the tone's period at or above the search's shortest lag),
// early when stretching and late when compressing; 3 ms on either side for
// the measure. Without the compensation (the stream kept from its first
// frame) the burst misses that window.
TEST_P(ToolAligns, BurstLandsOnTheTimeLine)
{
    const AlignCase &c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", Burst()));
    char stretch[32], pitch[32];
    std::snprintf(stretch, sizeof stretch, "%g", c.stretch);
    std::snprintf(pitch, sizeof pitch, "%g", c.pitch);
    const ToolRun run = RunToolBinary({"-q", "-m", c.mode, "-t", stretch, "-f", pitch, "in.wav", "out.wav"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    Audio output;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", output));
    ASSERT_EQ(output.frames(), std::llround((2 * kBurstStart + kBurstLength) * c.stretch));

    const double total = c.stretch * c.pitch;
    const double period = kRate / kToneHz;
    const double b = std::ceil(c.lowestLag / period) * period;
    const double pullBack = total * b / c.pitch, margin = 0.003 * kRate;
    const double low = total > 1.0 ? -pullBack - margin : -margin;
    const double high = total < 1.0 ? pullBack + margin : margin;
    const long reach = kRate / 2;
    const double centroid = Centroid(output.samples, std::lround(c.stretch * kBurstStart) - reach,
                                     std::lround(c.stretch * (kBurstStart + kBurstLength)) + reach);
    const double error = centroid - c.stretch * (kBurstStart + 0.5 * kBurstLength);
    EXPECT_GE(error, low) << "window " << low << " .. " << high;
    EXPECT_LE(error, high) << "window " << low << " .. " << high;
}

INSTANTIATE_TEST_SUITE_P(Settings, ToolAligns,
                         ::testing::Values(AlignCase{"short", 2.0, 1.0, 256}, AlignCase{"short", 4.0, 1.0, 256},
                                           AlignCase{"short", 0.5, 1.0, 256}, AlignCase{"short", 1.5, 0.5, 256},
                                           AlignCase{"long", 3.0, 1.0, 1}, AlignCase{"4", 3.0, 1.0, 511},
                                           AlignCase{"4", 0.5, 1.5, 511}),
                         [](const ::testing::TestParamInfo<AlignCase> &info) {
                             char text[64];
                             std::snprintf(text, sizeof text, "%s_s%g_p%g", info.param.mode, info.param.stretch,
                                           info.param.pitch);
                             std::string name = text;
                             for (char &ch : name)
                                 if (ch == '.') ch = 'p';
                             return name;
                         });

}  // namespace
