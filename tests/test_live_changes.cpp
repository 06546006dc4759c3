// Factors changed while the stream runs (TralvoSetFactorLive): which
// properties may change and when, a pitch ramp the output follows, a
// stretch ramp that keeps the output on the time line, and jumps that do not
// click.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tralvo.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;
constexpr long kCallFrames = 256;
// The largest driver block before resampling, and the frames over which a
// live pitch change glides in (both in the header's timing notes).
constexpr double kMaxBlockFrames = 1024.0;
constexpr double kGlideFrames = 1024.0;

const long kModes[] = {TralvoModeSingleBandLong, TralvoModeSingleBandShort, TralvoModeThreeBands,
                       TralvoModeFourBands,      TralvoModeSixBands,        TralvoModeElevenBands};

struct Source {
    const std::vector<float> *samples;
    long position = 0;
};

long Read(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < (long)s->samples->size(); ++n) channels[0][n] = (*s->samples)[(size_t)s->position++];
    return n;
}

// A 220 Hz tone with five harmonics falling as 1/k, `seconds` long.
std::vector<float> HarmonicTone(double seconds, double hz = 220.0)
{
    std::vector<float> x((size_t)(seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0.0;
        for (int k = 1; k <= 5; ++k) v += 0.2 * std::sin(2 * kPi * hz * k * (double)i / kRate) / k;
        x[i] = (float)v;
    }
    return x;
}

// Called before every process call with the engine and the output frames
// delivered so far.
using Schedule = std::function<void(TralvoHandle, long)>;

// The whole stream of a mono engine in `mode` at quality 1, pulled in calls
// of kCallFrames, with `schedule` run before each call.
std::vector<float> Render(long mode, const std::vector<float> &input, const Schedule &schedule,
                          const Schedule &setUp = nullptr)
{
    TralvoHandle h = TralvoCreateMultichannel(mode, TralvoQualityLevel1, 1, (float)kRate, Read, nullptr);
    if (setUp) setUp(h, 0);
    Source source{&input};
    std::vector<float> out, block(kCallFrames);
    float *channels[1] = {block.data()};
    const size_t limit = input.size() * 12;
    for (;;) {
        if (schedule) schedule(h, (long)out.size());
        const long r = TralvoProcess(channels, kCallFrames, &source, h);
        out.insert(out.end(), block.begin(), block.begin() + TralvoGetDeliveredFrames(h));
        if (r < kCallFrames || out.size() > limit) break;
    }
    TralvoDestroy(h);
    return out;
}

std::string ModeName(long mode) { return "Mode" + std::to_string(mode); }

// ---- Which properties change, and when --------------------------------------

TEST(LiveChanges, TheExportedSetterKeepsItsGate)
{
    const std::vector<float> tone = HarmonicTone(0.5);
    long setterStatus = 0;
    double pitch = 0;
    Render(TralvoModeSingleBandShort, tone, [&](TralvoHandle h, long delivered) {
        if (delivered > 0 && setterStatus == 0) {
            setterStatus = TralvoSetProperty(TralvoPropertyPitchFactor, 2.0L, h);
            pitch = (double)TralvoGetProperty(TralvoPropertyPitchFactor, h);
        }
    });
    EXPECT_EQ(setterStatus, TralvoErrorUnavailable);
    EXPECT_EQ(pitch, 1.0);
}

TEST(LiveChanges, TakesTheThreeFactorsWithTheSettersClampingAndRefusesTheRest)
{
    const std::vector<float> tone = HarmonicTone(0.5);
    bool checked = false;
    Render(TralvoModeSingleBandShort, tone, [&](TralvoHandle h, long delivered) {
        if (delivered == 0 || checked) return;
        checked = true;
        EXPECT_EQ(TralvoSetFactorLive(TralvoPropertyPitchFactor, 20.0L, h), 0);
        EXPECT_EQ(TralvoGetProperty(TralvoPropertyPitchFactor, h), 10.0L);
        EXPECT_EQ(TralvoSetFactorLiveDouble(TralvoPropertyStretchFactor, 1.5, h), 0);
        EXPECT_EQ(TralvoGetProperty(TralvoPropertyStretchFactor, h), 1.5L);
        EXPECT_EQ(TralvoSetFactorLive(TralvoPropertyFormantFactor, 0.01L, h), 0);
        EXPECT_EQ(TralvoGetProperty(TralvoPropertyFormantFactor, h), static_cast<long double>(0.1));  // the double 0.1, as the setter clamps
        for (long id : {TralvoPropertyTimeDomainOnly, TralvoPropertyInputReadAhead, TralvoPropertyPitchCorrection,
                        TralvoPropertyReferenceFrequency, TralvoPropertyCorrectionSmoothing, 99L, 1000L})
            EXPECT_EQ(TralvoSetFactorLive(id, 1.0L, h), TralvoErrorNotLive) << "property " << id;
    });
    EXPECT_TRUE(checked);
}

TEST(LiveChanges, ThePitchBelongsToTheCorrectionWhileItRuns)
{
    const std::vector<float> tone = HarmonicTone(0.5, 233.0);
    bool checked = false;
    Render(
        TralvoModeSingleBandShort, tone,
        [&](TralvoHandle h, long delivered) {
            if (delivered == 0 || checked) return;
            checked = true;
            EXPECT_EQ(TralvoSetFactorLive(TralvoPropertyPitchFactor, 1.5L, h), TralvoErrorCorrectionOwnsPitch);
            EXPECT_EQ(TralvoSetFactorLive(TralvoPropertyStretchFactor, 1.5L, h), 0);
            EXPECT_EQ(TralvoSetFactorLive(TralvoPropertyFormantFactor, 1.2L, h), 0);
        },
        [](TralvoHandle h, long) { TralvoSetProperty(TralvoPropertyPitchCorrection, 1.0L, h); });
    EXPECT_TRUE(checked);
    EXPECT_STREQ(TralvoErrorMessage(TralvoErrorCorrectionOwnsPitch), "the pitch correction sets the pitch factor");
}

class LiveChangeBits : public ::testing::TestWithParam<long> {};

// At the start of a stream the live setter is the exported one, and a live
// "change" to the factor in use changes nothing: the same bits either way.
TEST_P(LiveChangeBits, AtTheStartOrWithoutAChangeAsIfNeverCalled)
{
    const long mode = GetParam();
    const std::vector<float> tone = HarmonicTone(1.0);
    const std::vector<float> plain = Render(mode, tone, nullptr, [](TralvoHandle h, long) {
        TralvoSetProperty(TralvoPropertyPitchFactor, 1.25L, h);
        TralvoSetProperty(TralvoPropertyStretchFactor, 1.5L, h);
    });
    const std::vector<float> live = Render(
        mode, tone,
        [](TralvoHandle h, long delivered) {
            if (delivered > 10000) TralvoSetFactorLive(TralvoPropertyPitchFactor, 1.25L, h);
        },
        [](TralvoHandle h, long) {
            TralvoSetFactorLive(TralvoPropertyPitchFactor, 1.25L, h);
            TralvoSetFactorLive(TralvoPropertyStretchFactor, 1.5L, h);
        });
    ASSERT_EQ(live.size(), plain.size());
    EXPECT_EQ(std::memcmp(live.data(), plain.data(), plain.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveChangeBits, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return ModeName(info.param); });

// ---- A pitch ramp ---------------------------------------------------------------

// The frequency in [lowHz, highHz] where the Hann-windowed spectrum of
// x[from, from + length) peaks, to about 0.01 Hz.
double PeakFrequency(const std::vector<float> &x, long from, long length, double lowHz, double highHz)
{
    auto magnitude = [&](double hz) {
        double re = 0, im = 0;
        for (long i = 0; i < length; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * kPi * i / length);
            re += w * x[(size_t)(from + i)] * std::cos(2 * kPi * hz * i / kRate);
            im -= w * x[(size_t)(from + i)] * std::sin(2 * kPi * hz * i / kRate);
        }
        return re * re + im * im;
    };
    double best = lowHz;
    for (double hz = lowHz; hz <= highHz; hz += 1.0)
        if (magnitude(hz) > magnitude(best)) best = hz;
    for (double span = 1.0; span > 0.005; span /= 2) {
        const double down = magnitude(best - span / 2), up = magnitude(best + span / 2);
        if (down > up && down > magnitude(best)) best -= span / 2;
        else if (up > magnitude(best)) best += span / 2;
    }
    return best;
}

class LivePitchRamp : public ::testing::TestWithParam<long> {};

// The pitch factor moves from 1 to 1.5 over output seconds 0.5 to 4.5, set
// before every call. A new factor reaches the output after at most the
// block in hand and the glide (kMaxBlockFrames + kGlideFrames frames, at
// factors of 1 and more), so the fundamental at output time t lies between
// 220 p(t - lag) and 220 p(t), within the estimator's error (0.3 Hz on a
// 0.1 s window that sees a slope of 3 Hz per second).
TEST_P(LivePitchRamp, TheFundamentalFollowsAtFivePoints)
{
    const long mode = GetParam();
    const double start = 0.5, end = 4.5, last = 1.5;
    auto factor = [&](double seconds) {
        return 1.0 + (last - 1.0) * std::min(1.0, std::max(0.0, (seconds - start) / (end - start)));
    };
    const std::vector<float> tone = HarmonicTone(5.5);
    const std::vector<float> out = Render(mode, tone, [&](TralvoHandle h, long delivered) {
        TralvoSetFactorLiveDouble(TralvoPropertyPitchFactor, factor(delivered / kRate), h);
    });
    const double lag = (kMaxBlockFrames + kGlideFrames) / kRate;
    const double estimator = 0.3;
    const long window = (long)(0.1 * kRate);
    for (double t : {1.0, 1.75, 2.5, 3.25, 4.0}) {
        const long from = (long)(t * kRate) - window / 2;
        ASSERT_LT(from + window, (long)out.size());
        const double f = PeakFrequency(out, from, window, 180.0, 360.0);
        EXPECT_GE(f, 220.0 * factor(t - lag) - estimator) << "at " << t << " s";
        EXPECT_LE(f, 220.0 * factor(t) + estimator) << "at " << t << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LivePitchRamp, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return ModeName(info.param); });

// ---- A stretch ramp ---------------------------------------------------------

constexpr long kClickSpacing = 11025;  // 0.25 s of input
constexpr long kClickCount = 14;

std::vector<float> Clicks()
{
    std::vector<float> x((size_t)((kClickCount + 1) * kClickSpacing), 0.0f);
    for (long k = 1; k <= kClickCount; ++k)
        for (long i = 0; i < 32; ++i)
            x[(size_t)(k * kClickSpacing + i)] = (float)(0.8 * std::sin(2 * kPi * 3000.0 * i / kRate) * (1 - i / 32.0));
    return x;
}

double EnergyCentroid(const std::vector<float> &x, long from, long to)
{
    double weighted = 0, energy = 0;
    for (long i = std::max(0L, from); i < std::min((long)x.size(), to); ++i) {
        const double e = (double)x[(size_t)i] * x[(size_t)i];
        weighted += e * (double)i;
        energy += e;
    }
    return energy > 0 ? weighted / energy : -1;
}

class LiveStretchRamp : public ::testing::TestWithParam<long> {};

// The stretch factor rises from 1 to 2 with the output, set before every
// call. The test follows the input time reached as the integral of
// 1 / stretch over the output delivered; each click comes out where that
// integral reaches it, plus the output offset the engine reports at the
// stretch then in force. Tolerance: the block in hand (kMaxBlockFrames of
// output at pitch 1) times the largest stretch, for when a change takes
// effect, plus the change of the reported offset over the ramp, for where in
// the engine the click was when the stretch moved, plus half the 8 ms burst
// a click becomes at stretch 2.
TEST_P(LiveStretchRamp, ClicksLandWhereTheIntegralSays)
{
    const long mode = GetParam();
    const std::vector<float> clicks = Clicks();
    const double rampFrames = 6.0 * kRate;
    auto stretch = [&](long delivered) { return 1.0 + std::min(1.0, delivered / rampFrames); };
    std::vector<double> inputAt;   // input time reached, at each call's first output frame
    std::vector<double> offsetAt;  // the offset reported then
    std::vector<long> callStart;
    double reached = 0, offsetLow = 1e9, offsetHigh = -1e9;
    long lastDelivered = 0;
    const std::vector<float> out = Render(mode, clicks, [&](TralvoHandle h, long delivered) {
        reached += (delivered - lastDelivered) / stretch(lastDelivered);
        lastDelivered = delivered;
        TralvoSetFactorLiveDouble(TralvoPropertyStretchFactor, stretch(delivered), h);
        const double offset = TralvoGetOutputOffset(h);
        offsetLow = std::min(offsetLow, offset);
        offsetHigh = std::max(offsetHigh, offset);
        inputAt.push_back(reached);
        offsetAt.push_back(offset);
        callStart.push_back(delivered);
    });
    const double tolerance = kMaxBlockFrames * 2.0 + (offsetHigh - offsetLow) + 0.004 * kRate;
    int measured = 0;
    for (long k = 2; k < kClickCount; ++k) {
        const double x = (double)(k * kClickSpacing);
        size_t c = 0;
        while (c + 1 < inputAt.size() && inputAt[c + 1] <= x) ++c;
        if (c + 1 >= inputAt.size()) break;
        const double s = stretch(callStart[c]);
        const double expected = callStart[c] + (x - inputAt[c]) * s + offsetAt[c];
        const double found = EnergyCentroid(out, (long)(expected - 0.1 * kRate), (long)(expected + 0.1 * kRate));
        EXPECT_NEAR(found, expected, tolerance) << "click " << k;
        ++measured;
    }
    EXPECT_GE(measured, 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveStretchRamp, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return ModeName(info.param); });

// ---- Jumps do not click -----------------------------------------------------

constexpr int kHighPassTaps = 255;
constexpr double kHighPassHz = 6000.0;
constexpr long kResidualWindow = 882;  // 20 ms

// The energy above kHighPassHz in 20 ms windows, half overlapped, of
// x[from, to): a windowed-sinc high-pass, then the largest window's energy.
double WorstResidual(const std::vector<float> &x, long from, long to)
{
    static std::vector<double> taps = [] {
        std::vector<double> t(kHighPassTaps);
        const int half = kHighPassTaps / 2;
        const double fc = kHighPassHz / kRate;
        for (int i = 0; i < kHighPassTaps; ++i) {
            const int m = i - half;
            const double lowPass = m == 0 ? 2 * fc : std::sin(2 * kPi * fc * m) / (kPi * m);
            const double w = 0.42 - 0.5 * std::cos(2 * kPi * i / (kHighPassTaps - 1)) +
                             0.08 * std::cos(4 * kPi * i / (kHighPassTaps - 1));
            t[(size_t)i] = ((m == 0 ? 1.0 : 0.0) - lowPass) * w;
        }
        return t;
    }();
    double worst = 0;
    for (long w = from; w + kResidualWindow <= to; w += kResidualWindow / 2) {
        double e = 0;
        for (long i = w; i < w + kResidualWindow; ++i) {
            double y = 0;
            for (int t = 0; t < kHighPassTaps; ++t) y += taps[(size_t)t] * x[(size_t)(i - t)];
            e += y * y;
        }
        worst = std::max(worst, e);
    }
    return worst;
}

struct JumpCase {
    long mode;
    long id;
    double to;  // the factor jumps from 1 to this and back
};

void PrintTo(const JumpCase &c, std::ostream *os) { *os << c.mode << "/" << c.id << "/" << c.to; }

class LiveJump : public ::testing::TestWithParam<JumpCase> {};

// A factor jumps from 1 to `to` at output second 1 and back at second 2. The
// residual above 6 kHz around each jump must not exceed, by more than 3 dB,
// the largest that steady renders produce at the factors between the two
// (1, a quarter, half and three quarters of the way, and `to`): the engine's
// own floor there (the resampler's phase steps put it near -78 dB below the
// tone at factors such as 1.3). An unsmoothed pitch step leaves about 10 dB
// more in mode 201.
TEST_P(LiveJump, StaysWithinTheSteadyRendersResidual)
{
    const JumpCase &c = GetParam();
    const std::vector<float> tone = HarmonicTone(3.5);
    const long first = (long)kRate, second = 2 * (long)kRate;
    const std::vector<float> jumped = Render(c.mode, tone, [&](TralvoHandle h, long delivered) {
        if (delivered >= first && delivered < first + kCallFrames) TralvoSetFactorLiveDouble(c.id, c.to, h);
        if (delivered >= second && delivered < second + kCallFrames) TralvoSetFactorLiveDouble(c.id, 1.0, h);
    });
    double floor = 0;
    for (double step : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const double factor = 1.0 + (c.to - 1.0) * step;
        const std::vector<float> steady = Render(c.mode, tone, nullptr, [&](TralvoHandle h, long) {
            TralvoSetPropertyDouble(c.id, factor, h);
        });
        floor = std::max(floor, WorstResidual(steady, (long)(0.5 * kRate), (long)(1.5 * kRate)));
    }
    const double limit = floor * std::pow(10.0, 3.0 / 10.0);
    const long margin = (long)(0.1 * kRate), reach = (long)(0.2 * kRate);
    ASSERT_GT((long)jumped.size(), second + reach);
    EXPECT_LE(WorstResidual(jumped, first - margin, first + reach), limit) << "the jump up";
    EXPECT_LE(WorstResidual(jumped, second - margin, second + reach), limit) << "the jump back";
}

std::vector<JumpCase> JumpCases()
{
    std::vector<JumpCase> cases;
    for (long mode : kModes) {
        cases.push_back({mode, TralvoPropertyPitchFactor, 2.0});
        cases.push_back({mode, TralvoPropertyStretchFactor, 2.0});
        cases.push_back({mode, TralvoPropertyFormantFactor, 1.5});
    }
    return cases;
}

std::string JumpName(const ::testing::TestParamInfo<JumpCase> &info)
{
    const char *factor = info.param.id == TralvoPropertyPitchFactor     ? "Pitch"
                         : info.param.id == TralvoPropertyStretchFactor ? "Stretch"
                                                                        : "Formant";
    return ModeName(info.param.mode) + "_" + factor;
}

INSTANTIATE_TEST_SUITE_P(Factors, LiveJump, ::testing::ValuesIn(JumpCases()), JumpName);

}  // namespace
