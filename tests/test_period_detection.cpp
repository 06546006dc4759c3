// Period detection of StretchEngine::DetectPeriod and AutocorrelationPeak.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/StretchEngine.h"
#include "engine/amdf_kernels.h"
#include "engine_ptr.h"
#include "test_util.h"
#include "tralvo.h"

namespace {

EnginePtr MakeEngine(long mode, long quality)
{
    return EnginePtr(static_cast<StretchEngine *>(TralvoCreate(mode, quality, 1, 44100.0f, NoInput)));
}

// Loads `frame` into channelSum (zeroing the rest of what a band may read)
// and runs the detection for `band`.
float Detect(StretchEngine &e, int64_t band, const std::vector<float> &frame, float previous = -1.0f)
{
    std::fill(e.channelSum, e.channelSum + e.blockCapacity, 0.0f);
    std::copy(frame.begin(), frame.end(), e.channelSum);
    e.previousPeriod[band] = previous;
    return e.DetectPeriod(band);
}

// Repeats a deterministic pseudo-random pattern of `period` samples.
std::vector<float> Periodic(size_t length, size_t period)
{
    std::vector<float> pattern(period);
    uint32_t seed = 12345;
    for (auto &v : pattern) {
        seed = seed * 1664525u + 1013904223u;
        v = (float)((double)(seed >> 8) / 8388608.0 - 1.0);
    }
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i) x[i] = pattern[i % period];
    return x;
}

// A sine whose period in the searched (decimated) frame is `period`.
std::vector<float> Sine(size_t length, double period)
{
    std::vector<float> x(length);
    for (size_t k = 0; k < length; ++k) x[k] = (float)std::sin(2.0 * M_PI * (double)k / period);
    return x;
}

TEST(PeriodDetection, MatchesVectorValues)
{
    const std::vector<float> input = LoadF32("band_in.f32");
    ASSERT_GE(input.size(), 4096u);
    struct Case {
        long mode, quality;
        int64_t band;
        bool correction;
        float period;
    } cases[] = {
        {203, 301, 0, false, 1603.0f}, {203, 301, 2, false, 801.0f}, {203, 301, 3, false, 401.0f},
        {203, 300, 0, false, 1603.0f}, {203, 303, 0, false, 1804.0f}, {201, 301, 0, false, 401.0f},
        {201, 301, 0, true, 200.019958f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.quality) + " band " + std::to_string(c.band) +
                     (c.correction ? " correction" : ""));
        EnginePtr e = MakeEngine(c.mode, c.quality);
        ASSERT_TRUE(e);
        e->pitchCorrectionEnabled = c.correction;
        const std::vector<float> frame(input.begin(), input.begin() + e->fftSize[c.band]);
        EXPECT_EQ(Bits(Detect(*e, c.band, frame)), Bits(c.period));
    }
}

// Silence makes every difference sum 0, so the first lag of the range wins
// (period v x first lag). A sine whose period is one lag beyond the range
// makes the sum fall toward the end of the range, so its last lag wins.
TEST(PeriodDetection, LagRangesAndDecimation)
{
    struct Case {
        long quality;
        int64_t band;
        float previous;
        int64_t v, first, last;
    } cases[] = {
        {301, 0, -1.0f, 7, 73, 291},    // F = 585: lags 73 .. 291
        {301, 1, -1.0f, 7, 73, 291},    // band 1 has the same length
        {301, 2, -1.0f, 3, 85, 340},    // F = 682
        {301, 3, -1.0f, 1, 128, 511},   // F = 1024
        {303, 0, -1.0f, 1, 512, 2047},  // no decimation: F = 4096
        {300, 0, 700.0f, 7, 82, 117},   // narrowed: w = 100, F / 32 = 18
        {300, 0, -1.0f, 7, 73, 291},    // no previous period: full range
        {300, 3, 300.0f, 1, 268, 331},  // narrowed by F / 32 = 32
        {300, 3, 140.0f, 1, 128, 171},  // clipped at lo = 128
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.quality) + " band " + std::to_string(c.band) + " previous " +
                     std::to_string(c.previous));
        EnginePtr e = MakeEngine(203, c.quality);
        ASSERT_TRUE(e);
        const int64_t length = e->fftSize[c.band];
        const double step = (double)length / (double)(length / c.v);  // input frames per searched frame
        EXPECT_EQ(Detect(*e, c.band, std::vector<float>(length, 0.0f), c.previous), (float)(c.v * c.first));
        EXPECT_EQ(Detect(*e, c.band, Sine(length, (double)(c.last + 1) * step), c.previous), (float)(c.v * c.last));
    }
}

TEST(PeriodDetection, ExactlyPeriodicSignalGivesItsPeriod)
{
    struct Case {
        long quality;
        int64_t band;
        size_t period;
    } cases[] = {
        {301, 3, 300},   // v = 1: lags 128 .. 511
        {301, 3, 150},   // 150, 300 and 450 all give 0; the first wins
        {303, 0, 700},   // no decimation: lags 512 .. 2047, 1400 also gives 0
        {303, 0, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.quality) + " band " + std::to_string(c.band) + " period " +
                     std::to_string(c.period));
        EnginePtr e = MakeEngine(203, c.quality);
        ASSERT_TRUE(e);
        EXPECT_EQ(Detect(*e, c.band, Periodic((size_t)e->fftSize[c.band], c.period)), (float)c.period);
    }
}

TEST(PeriodDetection, DecimatedSearchFindsSinePeriodToOneStep)
{
    // Band 0 decimates by r = 4096 / 585 = 7.0017 and reports 7 x lag, so a
    // period of 1400 frames (199.95 decimated frames) gives 7 x 200.
    EnginePtr e = MakeEngine(203, 301);
    ASSERT_TRUE(e);
    EXPECT_EQ(Detect(*e, 0, Sine(4096, 1400.0)), 1400.0f);
}

TEST(PeriodDetection, NarrowedSearchLosesPeriodForRestOfCall)
{
    EnginePtr e = MakeEngine(203, 300);
    ASSERT_TRUE(e);
    for (int64_t band : {0, 3}) {
        SCOPED_TRACE(band);
        const std::vector<float> x = Periodic((size_t)e->fftSize[band], band == 0 ? 1400 : 300);
        const float found = Detect(*e, band, x);
        EXPECT_GT(found, 0.0f);
        // A hop without a period leaves 1.0: w = 0 or 1 lies far below lo,
        // so the narrowed range is empty, whatever the signal.
        EXPECT_EQ(Detect(*e, band, x, 1.0f), 0.0f);
        // A new call starts again with the full search.
        EXPECT_EQ(Detect(*e, band, x, -1.0f), found);
    }
    // Quality 301 does not narrow: the previous period is ignored.
    EnginePtr wide = MakeEngine(203, 301);
    ASSERT_TRUE(wide);
    EXPECT_EQ(Detect(*wide, 3, Periodic(1024, 300), 1.0f), 300.0f);
}

TEST(PeriodDetection, AutocorrelationOfTone)
{
    EnginePtr e = MakeEngine(201, 301);
    ASSERT_TRUE(e);
    e->pitchCorrectionEnabled = true;
    ASSERT_EQ(e->fftSize[0], 2048);
    for (double frequency : {220.0, 150.0, 440.0}) {
        SCOPED_TRACE(frequency);
        std::vector<float> x(2048);
        for (size_t k = 0; k < x.size(); ++k)
            x[k] = (float)(0.5 * std::sin(2.0 * M_PI * frequency * (double)k / 44100.0));
        // The sum over n - i - 1 products tapers the autocorrelation by
        // (d - i) over the d = 512 decimated values; that moves a peak at p
        // decimated frames down by about p^2 / (4 pi^2 (d - p)), 0.14
        // decimated frames (0.55 input frames) for 220 Hz. The parabola adds
        // little on a 4-frame grid; one input frame bounds both.
        EXPECT_NEAR(Detect(*e, 0, x), 44100.0 / frequency, 1.0);
    }
}

TEST(PeriodDetection, SilenceHasNoAutocorrelationPeriod)
{
    EnginePtr e = MakeEngine(201, 301);
    ASSERT_TRUE(e);
    e->pitchCorrectionEnabled = true;
    EXPECT_EQ(Detect(*e, 0, std::vector<float>(2048, 0.0f)), 0.0f);
    // Without pitch correction the same engine uses the difference search,
    // which reports v * first lag = 2048 / 8 for silence.
    e->pitchCorrectionEnabled = false;
    EXPECT_EQ(Detect(*e, 0, std::vector<float>(2048, 0.0f)), 256.0f);
}

// Reference autocorrelation in double precision, for checking the estimator.
double Acf(const std::vector<float> &x, size_t lag)
{
    double sum = 0.0;
    for (size_t k = 0; k + lag + 2 <= x.size(); ++k) sum += (double)x[k] * x[k + lag];
    return sum;
}

TEST(PeriodDetection, AutocorrelationPeakAtLastLagUsesLagCount)
{
    // n = 256: count = 32 lags, the descent starts at trunc(256 * 0.02) = 5.
    // A cosine of period 31 peaks on the last computed lag, 31, whose right
    // neighbour is the autocorrelation at lag 32.
    EnginePtr e = MakeEngine(201, 301);
    ASSERT_TRUE(e);
    std::vector<float> x(256);
    for (size_t k = 0; k < x.size(); ++k) x[k] = (float)std::cos(2.0 * M_PI * (double)k / 31.0);
    std::vector<float> acf(32);  // exactly n / 8: the sanitizer build catches reads beyond
    const float peak = e->AutocorrelationPeak((int64_t)x.size(), x.data(), acf.data());
    for (size_t i = 0; i < acf.size(); ++i) EXPECT_NEAR(acf[i], Acf(x, i), 1e-4 * Acf(x, 0)) << i;
    const double d1 = Acf(x, 31) - Acf(x, 30), d2 = Acf(x, 31) - Acf(x, 32);
    ASSERT_GT(d1, 0.0);
    ASSERT_GT(d2, 0.0);
    EXPECT_NEAR(peak, 31.0 + (d1 - d2) / (2.0 * (d1 + d2)), 1e-3);
}

TEST(PeriodDetection, AutocorrelationPeakCases)
{
    EnginePtr e = MakeEngine(201, 301);
    ASSERT_TRUE(e);
    std::vector<float> acf(128);
    // A single nonzero value: every lag above 0 is 0, so there is no peak.
    std::vector<float> x(1024, 0.0f);
    x[10] = 1.0f;
    EXPECT_EQ(e->AutocorrelationPeak(1024, x.data(), acf.data()), 0.0f);
    // Values falling through all 128 lags: the descent runs off the end.
    for (size_t k = 0; k < x.size(); ++k) x[k] = k < 512 ? 1.0f : 0.0f;
    EXPECT_EQ(e->AutocorrelationPeak(1024, x.data(), acf.data()), 0.0f);
    // A cosine of period 50 inside the lag range peaks near 50.
    for (size_t k = 0; k < x.size(); ++k) x[k] = k < 512 ? (float)std::cos(2.0 * M_PI * (double)k / 50.0) : 0.0f;
    EXPECT_NEAR(e->AutocorrelationPeak(1024, x.data(), acf.data()), 50.0, 0.5);
}

// The eight-lag kernel runs eight running sums side by side in the order of
// the one-lag kernel: every bit must agree, for lags where the signal's
// values span many magnitudes (where a reordered sum would differ).
TEST(PeriodDetection, EightLagKernelMatchesOneLagKernel)
{
    std::vector<float> s(3000);
    uint32_t seed = 12345u;
    for (float &v : s) {
        seed = seed * 1664525u + 1013904223u;
        const float unit = (float)((double)(seed >> 8) / 8388608.0 - 1.0);
        v = unit * std::ldexp(1.0f, (int)(seed % 24) - 12);
    }
    const struct {
        int64_t lo, hi;
    } ranges[] = {{0, 1}, {73, 292}, {256, 1024}, {5, 5}};
    for (const auto &r : ranges) {
        for (int64_t lag : {0, 1, 73, 300, 1000}) {
            float eight[8];
            amdf_sum8(s.data(), r.lo, r.hi, lag, eight);
            for (int j = 0; j < 8; ++j)
                ASSERT_EQ(Bits(eight[j]), Bits(amdf_sum(s.data(), r.lo, r.hi, lag + j)))
                    << r.lo << ".." << r.hi << " lag " << lag + j;
        }
    }
}

}  // namespace
