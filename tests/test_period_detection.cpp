// Period detection of StretchEngine::DetectPeriod and AutocorrelationPeak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/StretchEngine.h"
#include "engine/interpolate.h"
#include "engine/period_kernels.h"
#include "engine_ptr.h"
#include "simd/simd_level.h"
#include "test_util.h"
#include "tralvo.h"

namespace {

const float kSentinel = std::nanf("");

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

// ---- lag kernels: every compiled variant against the one-lag sums ----

struct KernelVariant {
    const char *name;
    PeriodKernels kernels;
};

// The plain kernels and every vector variant that this build compiled and
// this processor runs.
std::vector<KernelVariant> KernelVariants()
{
    std::vector<KernelVariant> variants = {{"scalar", period_kernels(SimdLevel::kScalar)}};
#if TRALVO_HAVE_SSE2
    variants.push_back({"sse2", {amdf_sums_sse2, autocorrelation_sums_sse2}});
#endif
#if TRALVO_HAVE_AVX2
    if (simd_level() >= SimdLevel::kAvx2) variants.push_back({"avx2", {amdf_sums_avx2, autocorrelation_sums_avx2}});
#endif
    return variants;
}

enum class Fill { kWideRandom, kSilence, kHuge, kRandomThenZeros };

const char *FillName(Fill fill)
{
    switch (fill) {
    case Fill::kWideRandom: return "WideRandom";
    case Fill::kSilence: return "Silence";
    case Fill::kHuge: return "Huge";
    case Fill::kRandomThenZeros: return "RandomThenZeros";
    }
    return "";
}

// Values whose magnitudes span 2^-12 .. 2^12, so that summing any term out
// of order changes the low bits; kHuge (±3e38) makes sums overflow to +inf;
// kRandomThenZeros is the autocorrelation's frame: values, then as many zeros.
std::vector<float> LagFrame(int64_t n, Fill fill, uint32_t seed)
{
    std::vector<float> x((size_t)n, 0.0f);
    if (fill == Fill::kSilence) return x;
    const int64_t filled = fill == Fill::kRandomThenZeros ? n / 2 : n;
    for (int64_t i = 0; i < filled; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float unit = (float)((double)(seed >> 8) / 8388608.0 - 1.0);
        const float wide = unit * std::ldexp(1.0f, (int)(seed % 25) - 12);
        x[(size_t)i] = fill == Fill::kHuge ? (unit < 0.0f ? -3e38f : 3e38f) : wide;
    }
    return x;
}

// A searched frame of F values and a lag range first .. end - 1 inside
// F/8 .. F/2 - 1, as DetectPeriod passes them.
struct AmdfCase {
    int64_t frames, first, end;
    const char *origin;
};

const AmdfCase kAmdfCases[] = {
    {273, 34, 136, "4096 by 15 (six bands)"},
    {292, 36, 146, "2048 or 4096 by 7 (six bands)"},
    {341, 42, 170, "1024 by 3 (six bands)"},
    {512, 64, 256, "512, undecimated"},
    {585, 73, 292, "4096 by 7"},
    {682, 85, 341, "2048 by 3"},
    {1024, 128, 512, "1024"},
    {1170, 146, 585, "8192 by 7 (96 kHz)"},
    {1365, 170, 682, "4096 by 3 (96 kHz)"},
    {2048, 256, 1024, "2048 (one band)"},
    {4096, 512, 2048, "4096, undecimated"},
    {8192, 1024, 4096, "8192, undecimated (96 kHz)"},
    {585, 82, 118, "narrowed around 100"},
    {585, 274, 292, "narrowed, clipped at hi"},
    {1024, 268, 332, "narrowed around 300"},
    {1024, 128, 172, "narrowed, clipped at lo"},
    {2048, 936, 1024, "narrowed, clipped at hi"},
    {585, 100, 101, "one lag"},
    {585, 100, 103, "three lags"},
    {585, 100, 107, "seven lags"},
    {585, 100, 109, "nine lags"},
    {585, 100, 117, "17 lags"},
    {1024, 200, 231, "31 lags"},
    {1024, 200, 233, "33 lags"},
    {1024, 128, 175, "47 lags"},
};

void PrintTo(const AmdfCase &c, std::ostream *os)
{
    *os << "F " << c.frames << ", lags " << c.first << " .. " << c.end - 1 << " (" << c.origin << ")";
}

void PrintTo(Fill fill, std::ostream *os)
{
    *os << FillName(fill);
}

class AmdfKernels : public ::testing::TestWithParam<std::tuple<AmdfCase, Fill>> {};

TEST_P(AmdfKernels, EveryVariantMatchesTheOneLagSum)
{
    const AmdfCase &c = std::get<0>(GetParam());
    const int64_t lo = c.frames / 8, hi = c.frames / 2, count = c.end - c.first;
    ASSERT_LE(lo, c.first);
    ASSERT_LE(c.end, hi);
    // Exactly F values: the sanitizer build catches a read beyond the frame.
    const std::vector<float> s = LagFrame(c.frames, std::get<1>(GetParam()), (uint32_t)c.frames);
    std::vector<float> expected((size_t)count);
    for (int64_t i = 0; i < count; ++i) expected[(size_t)i] = amdf_sum(s.data(), lo, hi, c.first + i);
    for (const KernelVariant &v : KernelVariants()) {
        std::vector<float> sums((size_t)count + 1, kSentinel);
        v.kernels.amdfSums(s.data(), lo, hi, c.first, count, sums.data());
        EXPECT_EQ(FirstBitDifference(sums.data(), expected.data(), (long)count), -1) << v.name;
        EXPECT_TRUE(std::isnan(sums[(size_t)count])) << v.name << ": wrote past the last lag";
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, AmdfKernels,
    ::testing::Combine(::testing::ValuesIn(kAmdfCases),
                       ::testing::Values(Fill::kWideRandom, Fill::kSilence, Fill::kHuge)),
    [](const ::testing::TestParamInfo<std::tuple<AmdfCase, Fill>> &info) {
        const AmdfCase &c = std::get<0>(info.param);
        return "F" + std::to_string(c.frames) + "_" + std::to_string(c.first) + "to" + std::to_string(c.end) + "_" +
               FillName(std::get<1>(info.param));
    });

// Ranges and lags beyond the engine's (lag 0, a range of one term, an empty
// one), for 8 lags as the former eight-lag kernel took them and for counts
// that leave tails.
TEST(AmdfKernels, EveryVariantMatchesTheOneLagSumOnOtherRanges)
{
    const std::vector<float> s = LagFrame(3000, Fill::kWideRandom, 12345u);
    const struct {
        int64_t lo, hi;
    } ranges[] = {{0, 1}, {73, 292}, {256, 1024}, {5, 5}};
    for (const KernelVariant &v : KernelVariants()) {
        for (const auto &r : ranges) {
            for (int64_t lag : {0, 1, 73, 300, 1000}) {
                for (int64_t count : {8, 37}) {
                    float sums[37];
                    v.kernels.amdfSums(s.data(), r.lo, r.hi, lag, count, sums);
                    for (int64_t j = 0; j < count; ++j)
                        ASSERT_EQ(Bits(sums[j]), Bits(amdf_sum(s.data(), r.lo, r.hi, lag + j)))
                            << v.name << " " << r.lo << ".." << r.hi << " lag " << lag + j;
                }
            }
        }
    }
}

TEST(AmdfKernels, HugeFrameOverflowsToInfinity)
{
    // Guards the kHuge rows: their sums must reach +inf, not stay finite.
    const std::vector<float> s = LagFrame(585, Fill::kHuge, 585);
    EXPECT_TRUE(std::isinf(amdf_sum(s.data(), 73, 292, 100)));
}

// n values of which the autocorrelation takes n / 8 lags.
class AutocorrelationKernels : public ::testing::TestWithParam<std::tuple<int64_t, Fill>> {};

TEST_P(AutocorrelationKernels, EveryVariantMatchesTheOneLagSum)
{
    const int64_t n = std::get<0>(GetParam()), count = n / 8;
    const std::vector<float> x = LagFrame(n, std::get<1>(GetParam()), (uint32_t)n);  // exactly n values
    std::vector<float> expected((size_t)count);
    for (int64_t i = 0; i < count; ++i) expected[(size_t)i] = autocorrelation_sum(x.data(), n, i);
    for (const KernelVariant &v : KernelVariants()) {
        std::vector<float> acf((size_t)count + 1, kSentinel);
        v.kernels.autocorrelationSums(x.data(), n, count, acf.data());
        EXPECT_EQ(FirstBitDifference(acf.data(), expected.data(), (long)count), -1) << v.name;
        EXPECT_TRUE(std::isnan(acf[(size_t)count])) << v.name << ": wrote past the last lag";
    }
}

// 1024: one band at 44.1 kHz (128 lags); 2048: at 96 kHz; the others give
// lag counts with tails of every width, down to lags longer than the data.
INSTANTIATE_TEST_SUITE_P(Lengths, AutocorrelationKernels,
    ::testing::Combine(::testing::Values<int64_t>(1024, 2048, 256, 200, 136, 64, 40, 17, 8, 1),
                       ::testing::Values(Fill::kRandomThenZeros, Fill::kWideRandom, Fill::kSilence)),
    [](const ::testing::TestParamInfo<std::tuple<int64_t, Fill>> &info) {
        return "n" + std::to_string(std::get<0>(info.param)) + "_" + FillName(std::get<1>(info.param));
    });

// ---- the whole difference search against a one-lag reference ----

// DetectPeriod's difference search written with the interpolating
// decimation at every step and the one-lag sum; frame holds L + 1 values
// (the interpolation may read x[L] with weight 0).
float ReferencePeriod(const StretchEngine &e, int64_t band, const std::vector<float> &frame)
{
    const int64_t length = e.fftSize[band];
    float step = 1.0f;
    int64_t frames = length;
    std::vector<float> signal(frame.begin(), frame.begin() + length);
    if (e.decimatePeriodSearch) {
        const int64_t q = length / e.fftSize[e.bandCount - 1];
        step = (float)std::max<int64_t>(2 * q - 1, 1);
        frames = (int64_t)((float)length / step);
        signal.assign((size_t)frames, 0.0f);
        interpolate_linear_run(frame.data(), frames, (double)length / (double)frames, signal.data());
    }
    const int64_t lo = frames / 8, hi = frames / 2;
    int64_t first = lo, end = hi;
    if (e.narrowPeriodSearch && e.previousPeriod[band] > 0.0f) {
        const int64_t w = (int64_t)(e.previousPeriod[band] / step);
        first = std::max(w - frames / 32, lo);
        end = std::min(w + frames / 32, hi);
    }
    int64_t bestLag = 0;
    float best = 999999.0f;
    for (int64_t lag = first; lag < end; ++lag) {
        const float d = amdf_sum(signal.data(), lo, hi, lag);
        if (d < best) {
            best = d;
            bestLag = lag;
        }
    }
    const float period = step * (float)bestLag;
    return period >= 1.0f ? period : 0.0f;
}

struct SearchCase {
    long mode, quality;
    int64_t band;
    float previous;
    size_t period;        // 0: uniform noise; else a pattern repeating every `period` frames
    int64_t infinityAt;   // index set to +inf, or -1
    float plainCopyFinds; // the period a search of the frame itself would find, or 0
};

// Noise and periodic frames in every band layout and quality; with an
// infinity in a frame searched at step 1 (one band, or the last band),
// where the decimation makes x[c] + 0·inf = NaN of the value before it.
const SearchCase kSearchCases[] = {
    {201, 301, 0, -1.0f, 0, -1, 0.0f},
    {201, 300, 0, 600.0f, 0, -1, 0.0f},
    {201, 303, 0, -1.0f, 0, -1, 0.0f},
    {202, 301, 0, -1.0f, 0, -1, 0.0f},
    {202, 302, 1, 500.0f, 0, -1, 0.0f},
    {202, 301, 2, -1.0f, 640, -1, 0.0f},
    {203, 301, 0, -1.0f, 0, -1, 0.0f},
    {203, 301, 1, -1.0f, 1400, -1, 0.0f},
    {203, 301, 2, -1.0f, 0, -1, 0.0f},
    {203, 301, 3, -1.0f, 0, -1, 0.0f},
    {203, 300, 0, 700.0f, 0, -1, 0.0f},
    {203, 300, 3, 300.0f, 0, -1, 0.0f},
    {204, 301, 0, -1.0f, 0, -1, 0.0f},
    {204, 301, 3, -1.0f, 0, -1, 0.0f},
    {204, 301, 5, -1.0f, 0, -1, 0.0f},
    {204, 302, 4, 400.0f, 0, -1, 0.0f},
    // Lags 256 .. 1023 over k = 256 .. 1023: lag 476 reaches index 1499
    // (NaN after the decimation) but not 1500 (the infinity).
    {201, 301, 0, -1.0f, 476, 1500, 476.0f},
    // Lags 128 .. 511 over k = 128 .. 511: lag 388 reaches 899, not 900.
    {203, 301, 3, -1.0f, 388, 900, 388.0f},
};

void PrintTo(const SearchCase &c, std::ostream *os)
{
    *os << c.mode << "/" << c.quality << " band " << c.band << " previous " << c.previous << " period " << c.period
        << " infinity at " << c.infinityAt;
}

class DifferenceSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(DifferenceSearch, MatchesTheOneLagReference)
{
    const SearchCase &c = GetParam();
    EnginePtr e = MakeEngine(c.mode, c.quality);
    ASSERT_TRUE(e);
    const size_t length = (size_t)e->fftSize[c.band];
    std::vector<float> frame =
        c.period > 0 ? Periodic(length, c.period) : LagFrame((int64_t)length, Fill::kWideRandom, 99);
    if (c.infinityAt >= 0) frame[(size_t)c.infinityAt] = INFINITY;
    const float found = Detect(*e, c.band, frame, c.previous);
    frame.push_back(0.0f);  // channelSum[L], zeroed by Detect
    EXPECT_EQ(Bits(found), Bits(ReferencePeriod(*e, c.band, frame)));
    EXPECT_GT(found, 0.0f);
    // The infinity rows matter: a search of the frame itself finds another period.
    if (c.plainCopyFinds > 0.0f) {
        EXPECT_NE(found, c.plainCopyFinds);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DifferenceSearch, ::testing::ValuesIn(kSearchCases),
    [](const ::testing::TestParamInfo<SearchCase> &info) {
        const SearchCase &c = info.param;
        return std::to_string(c.mode) + "_" + std::to_string(c.quality) + "_band" + std::to_string(c.band) +
               (c.previous > 0.0f ? "_narrowed" : "") + (c.period > 0 ? "_periodic" : "_noise") +
               (c.infinityAt >= 0 ? "_infinity" : "");
    });

}  // namespace
