// The tool end to end on small generated files: every option family, the
// exact output length, the file types and rates, and the output's pitch.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ToolHarness.h"

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

constexpr double kToneHz = 440;
// Zero crossings over half a second resolve the frequency to about 0.5 %;
// the engine adds a slow phase wander at the jumps of its read position.
constexpr double kFrequencyTolerance = 0.02;

struct RunCase {
    const char *name;
    int inputFormat;
    int rate;
    int channels;
    std::vector<std::string> options;  // placed before INPUT OUTPUT
    const char *outputName;            // its extension picks the type
    double lengthFactor;               // output frames = round(input frames x this)
    double durationSeconds;            // above 0: output frames = round(this x rate) instead
    int outputFormat;                  // expected libsndfile format of the output
    double frequencyRatio;             // output tone / input tone; 0: not measured
    double toneHz = kToneHz;
    double expectedHz = 0;             // above 0: the output tone in Hz (pitch correction)
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class ToolRuns : public ::testing::TestWithParam<RunCase> {};

int64_t ExpectedFrames(const RunCase &c, int64_t inputFrames)
{
    if (c.durationSeconds > 0) return std::llround(c.durationSeconds * c.rate);
    return std::llround(inputFrames * c.lengthFactor);
}

TEST_P(ToolRuns, WritesExactLengthInTheRightFormat)
{
    const RunCase &c = GetParam();
    ScratchDir dir;
    std::vector<double> gains = {0.5}, phases = {0.0};
    if (c.channels == 2) gains = {0.5, 0.25}, phases = {0.0, 1.0};
    const Audio input = SineAudio(c.inputFormat, c.rate, 1.0, c.toneHz, gains, phases);
    const std::string inName = c.inputFormat == kFlac16 ? "in.flac" : "in.wav";
    ASSERT_TRUE(WriteAudioFile(dir / inName, input));

    std::vector<std::string> args = c.options;
    args.push_back(inName);
    args.push_back(c.outputName);
    ToolRun run = RunToolBinary(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const bool quiet = std::find(c.options.begin(), c.options.end(), "-q") != c.options.end() ||
                       std::find(c.options.begin(), c.options.end(), "--quiet") != c.options.end();
    if (quiet) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(run.out.find("frames"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("real time"), std::string::npos) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }

    Audio output;
    ASSERT_TRUE(ReadAudioFile(dir / c.outputName, output));
    EXPECT_EQ(output.frames(), ExpectedFrames(c, input.frames()));
    EXPECT_EQ(output.format, c.outputFormat) << std::hex << output.format;
    EXPECT_EQ(output.rate, c.rate);
    EXPECT_EQ(output.channels, c.channels);
    // Only the input file and the output remain: no temporary file is left.
    EXPECT_EQ(dir.Entries().size(), 2u);
    // A tone keeps at least a quarter of its level (the engine's gain is near 1).
    EXPECT_GT(MiddleRms(output, 0), 0.25 * gains[0] / std::sqrt(2.0));
    const double expectedHz = c.expectedHz > 0 ? c.expectedHz : c.toneHz * c.frequencyRatio;
    if (expectedHz > 0) {
        EXPECT_NEAR(ZeroCrossingFrequency(output, 0) / expectedHz, 1.0, kFrequencyTolerance);
    }
}

const double kSemitone = std::pow(2.0, 1.0 / 12);

RunCase Wav(const char *name, std::vector<std::string> options, double length, double frequency)
{
    return {name, kWav16, 44100, 1, std::move(options), "out.wav", length, 0, kWav16, frequency};
}

INSTANTIATE_TEST_SUITE_P(
    Options, ToolRuns,
    ::testing::Values(
        Wav("Defaults", {}, 1, 1), Wav("Time", {"-t", "1.5"}, 1.5, 1), Wav("TimeLong", {"--time", "0.7"}, 0.7, 1),
        Wav("Tempo", {"-T", "1.25"}, 1 / 1.25, 1), Wav("TempoLong", {"--tempo", "0.8"}, 1.25, 1),
        RunCase{"Duration", kWav16, 44100, 1, {"-D", "0.6"}, "out.wav", 0, 0.6, kWav16, 1},
        RunCase{"DurationLong", kWav16, 44100, 1, {"--duration", "1.75"}, "out.wav", 0, 1.75, kWav16, 1},
        Wav("PitchUp", {"-p", "3"}, 1, std::pow(kSemitone, 3)),
        Wav("PitchDownLong", {"--pitch", "-5"}, 1, std::pow(kSemitone, -5)),
        Wav("FrequencyRatio", {"-f", "0.8"}, 1, 0.8), Wav("FrequencyLong", {"--frequency", "1.5"}, 1, 1.5),
        Wav("PitchAndTime", {"-p", "-12", "-t", "2"}, 2, 0.5),
        Wav("Formant", {"--formant", "1.3"}, 1, 1), Wav("FormantSemitones", {"--formant-semitones", "-2"}, 1, 1),
        Wav("FormantsKept", {"-p", "-5", "--formant-semitones", "5"}, 1, std::pow(kSemitone, -5)),
        Wav("KeepFormants", {"-p", "-5", "-F"}, 1, std::pow(kSemitone, -5)),
        Wav("KeepFormantsLong", {"--keep-formants", "-f", "1.25"}, 1, 1.25),
        Wav("TempoEqualsForm", {"--tempo=1.25"}, 1 / 1.25, 1),
        Wav("PitchEqualsForm", {"--pitch=3"}, 1, std::pow(kSemitone, 3)),
        Wav("ModeLong", {"-m", "long", "-t", "1.2"}, 1.2, 1), Wav("ModeShortNumber", {"-m", "201"}, 1, 1),
        Wav("ModeThree", {"-m", "3", "-t", "1.2"}, 1.2, 1), Wav("ModeFour", {"--mode", "4", "-p", "2"}, 1, std::pow(kSemitone, 2)),
        Wav("ModeSix", {"-m", "6", "-t", "0.9"}, 0.9, 1), Wav("ModeEleven", {"-m", "11", "-t", "1.1"}, 1.1, 1),
        Wav("QualityZero", {"--quality", "0", "-t", "1.3"}, 1.3, 1),
        Wav("QualityThree", {"--quality", "3", "-t", "1.3"}, 1.3, 1),
        Wav("Spectral", {"--spectral", "-t", "1.3"}, 1.3, 1),
        Wav("SpectralBands", {"--spectral", "-m", "4", "-t", "1.3"}, 1.3, 1),
        Wav("Quiet", {"-q", "-t", "1.2"}, 1.2, 1), Wav("QuietLong", {"--quiet"}, 1, 1)),
    [](const auto &info) { return std::string(info.param.name); });

RunCase Correct(const char *name, std::vector<std::string> options, double toneHz, double expectedHz)
{
    RunCase c = Wav(name, std::move(options), 1, 0);
    c.toneHz = toneHz;
    c.expectedHz = expectedHz;
    return c;
}

// A tone 30 cents below A4 is pulled to 440 Hz; a grid tuned to 427 Hz keeps
// a tone at 427 Hz; a target replaces the grid.
INSTANTIATE_TEST_SUITE_P(
    PitchCorrection, ToolRuns,
    ::testing::Values(Correct("NearestSemitone", {"--correct"}, 432.5, 440),
                      Correct("Reference", {"--correct", "--reference", "427"}, 427, 427),
                      Correct("Smoothing", {"--correct", "--smoothing", "2"}, 432.5, 440),
                      Correct("Target", {"--correct", "--target", "400"}, 432.5, 400),
                      Correct("LongMode", {"--correct", "-m", "long"}, 432.5, 440)),
    [](const auto &info) { return std::string(info.param.name); });

RunCase File(const char *name, int inputFormat, int rate, int channels, std::vector<std::string> options,
             const char *outputName, int outputFormat, double length)
{
    return {name, inputFormat, rate, channels, std::move(options), outputName, length, 0, outputFormat, 1};
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ToolRuns,
    ::testing::Values(
        File("FloatWavStaysFloat", kWavFloat, 44100, 1, {"-t", "1.2"}, "out.wav", kWavFloat, 1.2),
        File("FloatWavToFlacIs24Bit", kWavFloat, 44100, 1, {}, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1),
        File("Wav24ToFlac", kWav24, 44100, 1, {"-t", "1.1"}, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.1),
        File("FlacToFlac", kFlac16, 44100, 1, {"-t", "0.8"}, "out.flac", kFlac16, 0.8),
        File("FlacToWav", kFlac16, 44100, 1, {}, "out.wav", kWav16, 1),
        File("WavToAiff", kWav16, 44100, 1, {"-t", "1.2"}, "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1.2),
        File("WavToOgg", kWav16, 44100, 1, {"-t", "1.2"}, "out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1.2),
        File("UpperCaseExtension", kWav16, 44100, 1, {}, "OUT.WAV", kWav16, 1),
        File("Rate48000", kWav16, 48000, 1, {"-t", "1.3"}, "out.wav", kWav16, 1.3),
        File("Rate22050", kWav16, 22050, 1, {"-t", "1.3"}, "out.wav", kWav16, 1.3),
        File("Rate96000", kWav16, 96000, 1, {"-t", "0.7"}, "out.wav", kWav16, 0.7),
        File("Rate8000", kWav16, 8000, 1, {"-t", "1.5"}, "out.wav", kWav16, 1.5),
        File("Rate192000", kWavFloat, 192000, 1, {}, "out.wav", kWavFloat, 1),
        File("Stereo", kWav16, 44100, 2, {"-t", "1.5"}, "out.wav", kWav16, 1.5),
        File("StereoFlac22050", kFlac16, 22050, 2, {"-t", "1.3"}, "out.flac", kFlac16, 1.3)),
    [](const auto &info) { return std::string(info.param.name); });

// Root mean square of channel 0 over the last `frames` frames.
double TailRms(const Audio &audio, int64_t frames)
{
    double sum = 0;
    for (int64_t i = audio.frames() - frames; i < audio.frames(); ++i) {
        const double v = audio.samples[i * audio.channels];
        sum += v * v;
    }
    return std::sqrt(sum / frames);
}

// Short stretches of inputs at rates the engine converts from, where the
// output's last frames come from the engine's final, partly filled block.
struct StreamEndCase {
    const char *name;
    int rate;
    double seconds;
    const char *stretch;
};

void PrintTo(const StreamEndCase &c, std::ostream *os) { *os << c.name; }

class ToolKeepsStreamEnd : public ::testing::TestWithParam<StreamEndCase> {};

constexpr double kEndGain = 0.5;

TEST_P(ToolKeepsStreamEnd, LastFramesHoldTheTone)
{
    const StreamEndCase &c = GetParam();
    ScratchDir dir;
    const Audio input = SineAudio(kWav16, c.rate, c.seconds, kToneHz, {kEndGain}, {0.0});
    ASSERT_TRUE(WriteAudioFile(dir / "in.wav", input));
    ToolRun run = RunToolBinary({"-q", "-t", c.stretch, "in.wav", "out.wav"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    Audio output;
    ASSERT_TRUE(ReadAudioFile(dir / "out.wav", output));
    ASSERT_EQ(output.frames(), std::llround(input.frames() * std::stod(c.stretch)));
    // Half a period: whatever its phase, a sine keeps over 0.67 of its RMS there;
    // the frames of the final block lost would leave silence.
    const int64_t halfPeriod = static_cast<int64_t>(std::ceil(c.rate / kToneHz / 2));
    EXPECT_GT(TailRms(output, halfPeriod), 0.25 * kEndGain / std::sqrt(2.0));
}

INSTANTIATE_TEST_SUITE_P(StreamEnd, ToolKeepsStreamEnd,
                         ::testing::Values(StreamEndCase{"Rate8000", 8000, 1.0, "0.1"},
                                           StreamEndCase{"Rate16000", 16000, 1.5, "0.15"},
                                           StreamEndCase{"Rate22050", 22050, 2.5, "0.1"},
                                           StreamEndCase{"Rate96000", 96000, 1.0, "0.15"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
