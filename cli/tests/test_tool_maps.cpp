// The tool's time and pitch maps: the factors follow them while the stream
// runs, the output ends where the time map puts the input's end, a map of
// one factor is that factor, and a map file the tool cannot use is refused
// with the line that is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <sndfile.h>

#include "CommandLine.h"
#include "FactorMap.h"
#include "StretchJob.h"
#include "ToolHarness.h"

namespace {

constexpr int kRate = 44100;
constexpr double kTone = 220.0;
// Off the ramp, the zero crossings of 100 ms of a steady tone give its
// frequency within a few thousandths of a semitone. On a ramp of 6
// semitones per second the factor reaches a block of the engine late by up
// to the call and half the glide (256 + 512 frames, 17 ms: 0.1 semitone).
constexpr double kFlatSemitones = 0.03;
constexpr double kRampSemitones = 0.15;
// A click lands within the alignment residual of a steady render (up to
// 16 ms at stretch 2 in these modes) plus the time a stretch change takes to
// reach the engine's blocks (under one block, 23 ms): 30 ms is well below
// the 750 ms by which a click after the change would miss if the stretch
// did not follow the map.
constexpr double kClickMilliseconds = 30;

std::vector<float> Tone(double seconds, int rate)
{
    std::vector<float> x(static_cast<size_t>(std::lround(seconds * rate)));
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * kTone * i / rate));
    return x;
}

// Clicks of one sample every `spacing` frames from `spacing` on, in silence.
std::vector<float> Clicks(long frames, long spacing)
{
    std::vector<float> x(static_cast<size_t>(frames), 0.0f);
    for (size_t i = spacing; i < x.size(); i += spacing) x[i] = 0.9f;
    return x;
}

// "a b" lines of the pairs, in frames at `rate` from the seconds given.
std::string MapText(const std::vector<std::pair<double, double>> &seconds, int rate, bool secondsAsFrames = true)
{
    std::string text;
    for (const auto &[x, y] : seconds)
        text += std::to_string(std::lround(x * rate)) + " " +
                (secondsAsFrames ? std::to_string(std::lround(y * rate)) : std::to_string(y)) + "\n";
    return text;
}

std::vector<MapPoint> Points(const std::string &text)
{
    std::istringstream in(text);
    std::vector<MapPoint> points;
    std::string error;
    EXPECT_TRUE(ReadMapPoints(in, points, error)) << error;
    return points;
}

// Frequency from the rising zero crossings of x[centre - half, centre + half).
double FrequencyAround(const std::vector<float> &x, int rate, long centre, long half)
{
    long first = -1, last = -1, crossings = 0;
    for (long i = std::max(1L, centre - half); i < std::min<long>(x.size(), centre + half); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(rate) / (last - first) : 0.0;
}

// The frame of the largest magnitude within `reach` of `around`.
long PeakNear(const std::vector<float> &x, long around, long reach)
{
    long best = -1;
    float level = 0;
    for (long i = std::max(0L, around - reach); i < std::min<long>(x.size(), around + reach); ++i)
        if (std::fabs(x[i]) > level) {
            level = std::fabs(x[i]);
            best = i;
        }
    return best;
}

struct MapCase {
    const char *name;
    long mode;
    int rate;  // the stream's: at 22050 Hz the engine runs on a converted stream
};

class ToolMaps : public ::testing::TestWithParam<MapCase> {};

// A pitch map of 0 for a second, a rise of 12 semitones over two seconds,
// then 12: the fundamental follows the map at five points.
TEST_P(ToolMaps, PitchFollowsThePitchMap)
{
    const int rate = GetParam().rate;
    StretchSettings s;
    s.mode = GetParam().mode;
    std::string error;
    ASSERT_TRUE(s.pitchMap.Build(Points(MapText({{0, 0}, {1, 0}, {3, 12}}, rate, false)), error)) << error;
    const std::vector<float> in = Tone(4.0, rate);
    std::vector<float> out;
    ASSERT_TRUE(StretchBuffer(s, 1, rate, in, out).ok);
    ASSERT_EQ(out.size(), in.size());
    for (double t : {0.5, 1.5, 2.0, 2.5, 3.5}) {
        const double expected = std::clamp((t - 1.0) * 6.0, 0.0, 12.0);
        const double hz = FrequencyAround(out, rate, std::lround(t * rate), rate / 20);  // over 100 ms
        const double measured = 12 * std::log2(hz / kTone);
        const bool onRamp = t > 1.0 && t < 3.0;
        EXPECT_NEAR(measured, expected, onRamp ? kRampSemitones : kFlatSemitones) << "at " << t << " s";
    }
}

// Clicks every half second through a map that stretches the first second to
// two and compresses the next two into one: each click lands where the map
// puts it.
TEST_P(ToolMaps, ClicksLandWhereTheTimeMapPutsThem)
{
    const int rate = GetParam().rate;
    StretchSettings s;
    s.mode = GetParam().mode;
    std::string error;
    ASSERT_TRUE(s.timeMap.Build(Points(MapText({{1, 2}, {3, 3}}, rate)), error)) << error;
    const std::vector<float> in = Clicks(4L * rate, rate / 2);
    std::vector<float> out;
    ASSERT_TRUE(StretchBuffer(s, 1, rate, in, out).ok);
    ASSERT_EQ(static_cast<long>(out.size()), s.timeMap.OutputFrames(in.size()));
    for (long x = rate / 2; x + rate / 2 < static_cast<long>(in.size()); x += rate / 2) {
        const double y = x <= rate ? 2.0 * x : 2.0 * rate + 0.5 * (x - rate);
        const long peak = PeakNear(out, std::lround(y), rate / 10);  // under half the 250 ms between clicks
        EXPECT_NEAR((peak - y) * 1000.0 / rate, 0.0, kClickMilliseconds) << "the click at input frame " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ToolMaps,
                         ::testing::Values(MapCase{"Short", TralvoModeSingleBandShort, kRate},
                                           MapCase{"Long", TralvoModeSingleBandLong, kRate},
                                           MapCase{"FourBands", TralvoModeFourBands, kRate},
                                           MapCase{"ElevenBands", TralvoModeElevenBands, kRate},
                                           MapCase{"ShortAt22050", TralvoModeSingleBandShort, 22050},
                                           MapCase{"ShortAt96000", TralvoModeSingleBandShort, 96000}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The formants along a pitch map ----

// Harmonics of 150 Hz under one formant at 1 kHz.
std::vector<float> Vowel(double seconds)
{
    std::vector<float> x(static_cast<size_t>(std::lround(seconds * kRate)));
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0;
        for (int k = 1; k <= 30; ++k) {
            const double hz = 150.0 * k;
            v += 0.1 * (std::exp(-std::pow((hz - 1000) / 300, 2)) + 0.05) * std::sin(2 * M_PI * hz * i / kRate);
        }
        x[i] = static_cast<float>(v);
    }
    return x;
}

// The power-weighted mean frequency of x[from, from + 4096) through a Hann
// window, on a 25 Hz grid from 50 Hz to 8 kHz.
double Centroid(const std::vector<float> &x, long from)
{
    constexpr long n = 4096;
    double weighted = 0, total = 0;
    for (double hz = 50; hz < 8000; hz += 25) {
        double re = 0, im = 0;
        for (long i = 0; i < n; ++i) {
            const double w = (0.5 - 0.5 * std::cos(2 * M_PI * i / n)) * x[from + i];
            re += w * std::cos(2 * M_PI * hz * i / kRate);
            im += w * std::sin(2 * M_PI * hz * i / kRate);
        }
        weighted += hz * (re * re + im * im);
        total += re * re + im * im;
    }
    return weighted / total;
}

class ToolMapFormants : public ::testing::TestWithParam<long> {};

// A pitch map that rises 7 semitones (a factor of 1.498): with -F the
// formant follows it and the spectrum's centroid stays within 10 % of the
// input's (6 % measured), without it the centroid moves up with the pitch.
TEST_P(ToolMapFormants, KeepFormantsFollowsThePitchMap)
{
    const std::vector<float> in = Vowel(4.0);
    const double before = Centroid(in, 3 * kRate);
    for (bool keep : {true, false}) {
        StretchSettings s;
        s.mode = GetParam();
        s.keepFormants = keep;
        std::string error;
        ASSERT_TRUE(s.pitchMap.Build(Points("0 0\n44100 0\n88200 7\n"), error)) << error;
        std::vector<float> out;
        ASSERT_TRUE(StretchBuffer(s, 1, kRate, in, out).ok);
        const double ratio = Centroid(out, 3 * kRate) / before;
        if (keep)
            EXPECT_NEAR(ratio, 1.0, 0.1);
        else
            EXPECT_GT(ratio, 1.35);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ToolMapFormants,
                         ::testing::Values(TralvoModeSingleBandLong, TralvoModeSingleBandShort, TralvoModeFourBands),
                         [](const auto &info) { return "Mode" + std::to_string(info.param); });

// ---- Map files through the tool ----

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

struct FileRun {
    ToolRun run;
    Audio out;
};

FileRun RunWithMap(const ScratchDir &dir, const std::string &option, const std::string &map,
                   const std::vector<std::string> &more = {})
{
    WriteBytes(dir / "map.txt", map);
    std::vector<std::string> args = {"-q", option, "map.txt"};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"in.wav", "out.wav"});
    FileRun r;
    r.run = RunToolBinary(args, dir.path());
    if (r.run.status == 0) {
        EXPECT_TRUE(ReadAudioFile(dir / "out.wav", r.out));
    }
    return r;
}

// A 16-bit tone of 1.5 s as in.wav; returns what the file holds.
Audio ToneFile(const ScratchDir &dir)
{
    EXPECT_TRUE(WriteAudioFile(dir / "in.wav", SineAudio(kWav16, kRate, 1.5, kTone, {0.5}, {0})));
    Audio in;
    EXPECT_TRUE(ReadAudioFile(dir / "in.wav", in));
    return in;
}

TEST(ToolMapFiles, AMapOfOneEverywhereCopiesTheAudio)
{
    ScratchDir dir;
    const Audio in = ToneFile(dir);
    for (const auto &[option, map] : {std::pair<std::string, std::string>{"--pitch-map", "0 0\n30000 0\n"},
                                      {"--time-map", "# identity\n0 0\n20000 20000\n50000 50000\n"}}) {
        const FileRun r = RunWithMap(dir, option, map);
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_EQ(r.out.samples, in.samples) << option;
    }
}

// A map of one factor throughout is that factor: the same bits as the option.
TEST(ToolMapFiles, AMapOfOneFactorIsThatFactor)
{
    ScratchDir dir;
    ToneFile(dir);
    const struct {
        std::string option, map;
        std::vector<std::string> same;
    } cases[] = {{"--time-map", "10000 15000\n40000 60000\n", {"-t", "1.5"}},
                 {"--pitch-map", "0 3\n50000 3\n", {"-p", "3"}}};
    for (const auto &c : cases) {
        const FileRun mapped = RunWithMap(dir, c.option, c.map);
        ASSERT_EQ(mapped.run.status, 0) << mapped.run.err;
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.same.begin(), c.same.end());
        args.insert(args.end(), {"in.wav", "plain.wav"});
        const ToolRun plain = RunToolBinary(args, dir.path());
        ASSERT_EQ(plain.status, 0) << plain.err;
        Audio expected;
        ASSERT_TRUE(ReadAudioFile(dir / "plain.wav", expected));
        EXPECT_EQ(mapped.out.samples, expected.samples) << c.option;
    }
}

// The output ends where the map puts the input's end: 66150 input frames,
// doubled up to frame 22050, then at 0.75 (the last slope) to the end.
TEST(ToolMapFiles, TheOutputEndsWhereTheTimeMapPutsTheInputsEnd)
{
    ScratchDir dir;
    ToneFile(dir);
    const FileRun r = RunWithMap(dir, "--time-map", "22050 44100\n44100 60637.5\n");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.out.frames(), std::llround(60637.5 + (66150 - 44100) * 0.75));
}

struct BadMap {
    const char *name;
    const char *option;
    const char *map;
    const char *message;
};

void PrintTo(const BadMap &c, std::ostream *os)
{
    *os << c.name;
}

class ToolRefusesMap : public ::testing::TestWithParam<BadMap> {};

TEST_P(ToolRefusesMap, WithTheReason)
{
    const BadMap &c = GetParam();
    ScratchDir dir;
    ToneFile(dir);
    const FileRun r = RunWithMap(dir, c.option, c.map);
    EXPECT_EQ(r.run.status, 2);
    EXPECT_NE(r.run.err.find(c.message), std::string::npos) << r.run.err;
    EXPECT_FALSE(Exists(dir / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ToolRefusesMap,
    ::testing::Values(BadMap{"Empty", "--time-map", "# nothing\n\n", "the map holds no points"},
                      BadMap{"OneNumber", "--pitch-map", "0 0\n100\n", "line 2: expected two numbers"},
                      BadMap{"ThreeNumbers", "--pitch-map", "0 0 0\n", "line 1: expected two numbers"},
                      BadMap{"NotANumber", "--time-map", "100 2x0\n", "line 1: '100 2x0' is not two numbers"},
                      BadMap{"Infinite", "--pitch-map", "0 inf\n", "line 1: '0 inf' is not two numbers"},
                      BadMap{"NegativeFrame", "--pitch-map", "-5 1\n", "line 1: the input frame -5 is negative"},
                      BadMap{"ZeroNotAtZero", "--time-map", "0 100\n", "input frame 0 must land at output frame 0"},
                      BadMap{"Falling", "--time-map", "100 200\n50 300\n", "does not come after 100 200"},
                      BadMap{"OutputFalls", "--time-map", "100 200\n150 200\n", "does not come after 100 200"},
                      BadMap{"StretchTooLarge", "--time-map", "100 200\n200 1300\n", "the stretch is 11"},
                      BadMap{"StretchTooSmall", "--time-map", "1000 50\n", "the stretch is 0.05"},
                      BadMap{"PitchFramesFall", "--pitch-map", "100 1\n50 2\n", "comes before 100"},
                      BadMap{"TooManySemitones", "--pitch-map", "0 0\n100 40\n", "40 semitones lie outside"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ToolMapFiles, AMapAndTheOptionItReplacesExcludeEachOther)
{
    ScratchDir dir;
    ToneFile(dir);
    for (const auto &[option, other] : {std::pair<std::string, std::vector<std::string>>{"--time-map", {"-t", "2"}},
                                        {"--time-map", {"-D", "3"}},
                                        {"--pitch-map", {"-p", "2"}},
                                        {"--pitch-map", {"--correct"}}}) {
        const FileRun r = RunWithMap(dir, option, "100 200\n", other);
        EXPECT_EQ(r.run.status, 2) << option << " " << other[0];
        EXPECT_NE(r.run.err.find("cannot be used together"), std::string::npos) << r.run.err;
    }
    const ToolRun missing = RunToolBinary({"-q", "--pitch-map", "absent.txt", "in.wav", "out.wav"}, dir.path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--pitch-map: cannot read absent.txt"), std::string::npos) << missing.err;
}

}  // namespace
