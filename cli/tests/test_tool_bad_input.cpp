// Non-finite input samples: the tool replaces them with silence on every path
// (copy, engine, rate conversion), says how many, and writes finite output;
// samples beyond the engine's limit (±2^32) are limited on every path and counted;
// a writer refused by its encoder says why. And the warnings for settings
// that run slower than real time or leave the bands' time line.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "SoundFile.h"
#include "ToolHarness.h"
#include "Warnings.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Frames of the sine that get a NaN, a +Inf and a -Inf.
const int64_t kBadFrames[] = {1000, 5000, 9000};

Audio BadSine(int rate)
{
    Audio a = SineAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 0.5, 440, {0.5}, {0});
    const float bad[] = {kNaN, kInf, -kInf};
    for (int i = 0; i < 3; ++i) a.samples[static_cast<size_t>(kBadFrames[i])] = bad[i];
    return a;
}

struct BadInputCase {
    const char *name;
    std::vector<std::string> options;
    int rate;
    const char *output;
};

void PrintTo(const BadInputCase &c, std::ostream *os) { *os << c.name; }

class ToolRepairsInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(ToolRepairsInput, ReplacesNonFiniteSamplesAndSaysHowMany)
{
    const BadInputCase &c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", BadSine(c.rate)));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "in.wav", c.output});
    const ToolRun run = RunToolBinary(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tralvo: 3 non-finite input samples were replaced by silence\n");
    Audio out;
    ASSERT_TRUE(ReadAudioFile(dir / c.output, out));
    for (float s : out.samples) ASSERT_TRUE(std::isfinite(s));
    EXPECT_GT(MiddleRms(out, 0), 0.3) << "the sine is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ToolRepairsInput,
    ::testing::Values(BadInputCase{"CopyToFloatWav", {}, 44100, "out.wav"},
                      BadInputCase{"CopyToFlac", {}, 44100, "out.flac"},
                      BadInputCase{"EngineToFlac", {"-t", "1.5"}, 44100, "out.flac"},
                      BadInputCase{"SpectralToWav", {"-m", "long", "-p", "2"}, 44100, "out.wav"},
                      BadInputCase{"ConvertedRateToFlac", {"-t", "1.5"}, 22050, "out.flac"}),
    [](const auto &info) { return std::string(info.param.name); });

// The copy at factor 1 changes nothing but the bad samples.
TEST(ToolRepairsInput, CopyKeepsEveryOtherSample)
{
    ScratchDir dir;
    const Audio in = BadSine(44100);
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", in));
    ASSERT_EQ(RunToolBinary({"-q", "in.wav", "out.wav"}, dir.path()).status, 0);
    Audio out;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", out));
    ASSERT_EQ(out.samples.size(), in.samples.size());
    for (size_t i = 0; i < in.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], std::isfinite(in.samples[i]) ? in.samples[i] : 0.0f) << "sample " << i;
}

TEST(ToolRepairsInput, OneSampleIsCountedInTheSingular)
{
    ScratchDir dir;
    Audio in = SineAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 0.2, 440, {0.5}, {0});
    in.samples[10] = kNaN;
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", in));
    const ToolRun run = RunToolBinary({"-q", "-t", "2", "in.wav", "out.wav"}, dir.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "tralvo: 1 non-finite input sample was replaced by silence\n");
}

// ---- Samples beyond the engine's limit ----------------------------------------------

constexpr float kLimit = 4294967296.0f;  // 2^32, the engine's limit on input samples
// Frames of the sine that get a sample beyond the limit, and those samples:
// far beyond, just beyond (the next float above 2^32) and the limit itself,
// which stays as it is.
const int64_t kLoudFrames[] = {1000, 4000, 7000, 10000};  // within 0.5 s at 22050 Hz
const float kLoudSamples[] = {1e30f, -5e9f, 4294967808.0f, -kLimit};
constexpr int kBeyond = 3;

Audio LoudSine(int rate, bool limited)
{
    Audio a = SineAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 0.5, 440, {0.5}, {0});
    for (int i = 0; i < 4; ++i)
        a.samples[static_cast<size_t>(kLoudFrames[i])] =
            limited ? std::copysign(std::fmin(std::fabs(kLoudSamples[i]), kLimit), kLoudSamples[i]) : kLoudSamples[i];
    return a;
}

class ToolLimitsLoudInput : public ::testing::TestWithParam<BadInputCase> {};

// Samples beyond ±2^32 are limited to it on every path, the copy at factor
// 1 too, and counted: the output is the tool's output of the input with
// them limited beforehand, bit for bit.
TEST_P(ToolLimitsLoudInput, LimitsThemOnEveryPathAndSaysHowMany)
{
    const BadInputCase &c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "loud.wav", LoudSine(c.rate, false)));
    ASSERT_TRUE(WriteAudioFile(dir / "limited.wav", LoudSine(c.rate, true)));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "loud.wav", std::string("a-") + c.output});
    const ToolRun run = RunToolBinary(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tralvo: 3 samples beyond ±2^32 were limited\n");
    args = c.options;
    args.insert(args.end(), {"-q", "limited.wav", std::string("b-") + c.output});
    const ToolRun reference = RunToolBinary(args, dir.path());
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(reference.err, "");
    Audio out, expected;
    ASSERT_TRUE(ReadAudioFile(dir / (std::string("a-") + c.output), out));
    ASSERT_TRUE(ReadAudioFile(dir / (std::string("b-") + c.output), expected));
    ASSERT_EQ(out.samples.size(), expected.samples.size());
    for (size_t i = 0; i < out.samples.size(); ++i) ASSERT_EQ(out.samples[i], expected.samples[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ToolLimitsLoudInput,
    ::testing::Values(BadInputCase{"CopyToFloatWav", {}, 44100, "out.wav"},
                      BadInputCase{"EngineToFloatWav", {"-t", "1.5"}, 44100, "out.wav"},
                      BadInputCase{"ConvertedRateToFloatWav", {"-t", "1.5"}, 22050, "out.wav"}),
    [](const auto &info) { return std::string(info.param.name); });

// The copy holds the limit exactly where the input went beyond it, and every other sample as it was.
TEST(ToolLimitsLoudInput, CopyKeepsEveryOtherSample)
{
    ScratchDir dir;
    const Audio in = LoudSine(44100, false);
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", in));
    ASSERT_EQ(RunToolBinary({"-q", "in.wav", "out.wav"}, dir.path()).status, 0);
    Audio out;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", out));
    const Audio limited = LoudSine(44100, true);
    ASSERT_EQ(out.samples.size(), in.samples.size());
    for (size_t i = 0; i < in.samples.size(); ++i) ASSERT_EQ(out.samples[i], limited.samples[i]) << "sample " << i;
    EXPECT_EQ(out.samples[static_cast<size_t>(kLoudFrames[0])], kLimit);
    EXPECT_EQ(out.samples[static_cast<size_t>(kLoudFrames[1])], -kLimit);
}

TEST(ToolLimitsLoudInput, OneSampleIsCountedInTheSingular)
{
    ScratchDir dir;
    Audio in = SineAudio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 0.2, 440, {0.5}, {0});
    in.samples[10] = -1e20f;
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", in));
    const ToolRun run = RunToolBinary({"-q", "-t", "2", "in.wav", "out.wav"}, dir.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "tralvo: 1 sample beyond ±2^32 was limited\n");
}

// libsndfile's FLAC writer fails on a NaN without setting an error of its
// own ("No Error."); the writer names the cause.
TEST(ToolWriterErrors, FlacEncoderRefusalSaysWhy)
{
    ScratchDir dir;
    SafeSoundFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(dir / "x.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, error)) << error;
    std::vector<float> block(4096, 0.25f);
    block[100] = kNaN;
    bool ok = true;
    for (int i = 0; i < 8 && ok; ++i) ok = writer.Write(block.data(), static_cast<int64_t>(block.size()));
    if (ok) ok = writer.Commit(error);
    if (ok) GTEST_SKIP() << "this libsndfile's FLAC writer takes a NaN";
    const std::string reason = writer.error().empty() ? error : writer.error();
    EXPECT_EQ(reason.find("No Error"), std::string::npos) << reason;
    EXPECT_NE(reason.find("non-finite"), std::string::npos) << reason;
}

// ---- Warnings ----------------------------------------------------------------

struct WarningCase {
    const char *name;
    long mode, quality;
    double stretch, pitch;
    int channels;
    const char *expected;  // a part of the one warning expected; null: none
};

void PrintTo(const WarningCase &c, std::ostream *os) { *os << c.name; }

class ToolWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ToolWarnings, ForSlowSettingsAndTheBandsBelowTheirTimeLine)
{
    const WarningCase &c = GetParam();
    StretchSettings s;
    s.mode = c.mode;
    s.quality = c.quality;
    s.stretch = c.stretch;
    s.pitch = c.pitch;
    const std::vector<std::string> warnings = SettingWarnings(s, c.channels);
    if (c.expected == nullptr) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        return;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find(c.expected), std::string::npos) << warnings.front();
}

// Costs at pitch 1 (s of a core per s of output): mode 205 quality 303 0.333,
// 204/303 0.187, 201/301 0.005; they grow with the pitch and the channels.
INSTANTIATE_TEST_SUITE_P(
    Settings, ToolWarnings,
    ::testing::Values(WarningCase{"Default", TralvoModeSingleBandShort, TralvoQualityLevel1, 1.5, 1, 2, nullptr},
                      WarningCase{"OneBandPitch10", TralvoModeSingleBandShort, TralvoQualityLevel3, 1, 10, 2, nullptr},
                      WarningCase{"ElevenBandsPitch2", TralvoModeElevenBands, TralvoQualityLevel3, 1, 2, 1, nullptr},
                      WarningCase{"ElevenBandsPitch4", TralvoModeElevenBands, TralvoQualityLevel3, 1, 4, 1,
                                  "slower than real time"},
                      WarningCase{"ElevenBandsStereoPitch2", TralvoModeElevenBands, TralvoQualityLevel3, 1, 2, 2,
                                  "slower than real time"},
                      WarningCase{"SixBandsPitch6", TralvoModeSixBands, TralvoQualityLevel3, 1, 6, 1,
                                  "slower than real time"},
                      WarningCase{"FourBandsAt0_2", TralvoModeFourBands, TralvoQualityLevel1, 0.2, 1, 1, "below 0.3"},
                      WarningCase{"ThreeBandsAt0_3", TralvoModeThreeBands, TralvoQualityLevel1, 0.6, 0.5, 1,
                                  nullptr},
                      WarningCase{"ShortAt0_01", TralvoModeSingleBandShort, TralvoQualityLevel1, 0.1, 0.1, 1, nullptr},
                      WarningCase{"LongAt0_01", TralvoModeSingleBandLong, TralvoQualityLevel1, 0.1, 0.1, 1, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The tool shows a warning before its run, and the run still happens.
TEST(ToolWarnings, ShownOnStandardErrorAndTheFileIsWritten)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", SineAudio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0.5, 440, {0.5}, {0})));
    const ToolRun run = RunToolBinary({"-q", "-m", "4", "-t", "0.2", "in.wav", "out.wav"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("tralvo: warning: mode 4 at a total factor (stretch x pitch) of 0.2, below 0.3", 0), 0u)
        << run.err;
    EXPECT_TRUE(Exists(dir / "out.wav"));
}

}  // namespace
