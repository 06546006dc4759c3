#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "band/BandProcessor.h"
#include "band/band_kernels.h"
#include "band/band_math.h"
#include "fft/FourierTransform.h"
#include "test_util.h"

// Failure injection: when armed with k >= 0, the (k+1)-th non-throwing
// allocation from then on returns null. All forms go through malloc/free so
// that replaced and library allocations pair up.
static long g_nothrowAllocationsBeforeFailure = -1;

static void *NothrowAllocate(std::size_t size)
{
    if (g_nothrowAllocationsBeforeFailure == 0) {
        g_nothrowAllocationsBeforeFailure = -1;
        return nullptr;
    }
    if (g_nothrowAllocationsBeforeFailure > 0) --g_nothrowAllocationsBeforeFailure;
    return std::malloc(size ? size : 1);
}

static void *ThrowingAllocate(std::size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void *operator new(std::size_t size) { return ThrowingAllocate(size); }
void *operator new[](std::size_t size) { return ThrowingAllocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return NothrowAllocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return NothrowAllocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

constexpr float kRate = 44100.0f;
constexpr double kTwoPi = 6.283185307179586;

// Deterministic values in [-1, 1).
std::vector<float> Noise(long count, uint32_t seed)
{
    std::vector<float> v((size_t)count);
    for (float &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = (float)((double)(seed >> 8) / 8388608.0 - 1.0);
    }
    return v;
}

std::vector<float> Cosine(long count, double binsPerFrame, long frameSize, double amplitude)
{
    std::vector<float> v((size_t)count);
    for (long t = 0; t < count; ++t)
        v[(size_t)t] = (float)(amplitude * std::cos(kTwoPi * binsPerFrame * (double)t / (double)frameSize));
    return v;
}

std::vector<uint32_t> BitsOf(const float *x, long count)
{
    std::vector<uint32_t> b((size_t)count);
    for (long i = 0; i < count; ++i) b[(size_t)i] = Bits(x[i]);
    return b;
}

// Every array and scalar of a processor, bit for bit.
struct Snapshot {
    std::vector<std::vector<uint32_t>> floats;
    std::vector<int64_t> regionStart, peakBins;
    uint32_t meanMagnitude = 0;
    int64_t peakCount = 0;
    bool ready = false, firstFrame = false;

    bool operator==(const Snapshot &o) const
    {
        return floats == o.floats && regionStart == o.regionStart && peakBins == o.peakBins &&
               meanMagnitude == o.meanMagnitude && peakCount == o.peakCount && ready == o.ready &&
               firstFrame == o.firstFrame;
    }
};

Snapshot Take(const BandProcessor &bp, bool withAccumulator = true)
{
    const long n = (long)bp.fftSize, padded = 2 * n + 16;
    Snapshot s;
    s.floats = {BitsOf(bp.analysisWindow, n),      BitsOf(bp.synthesisWindow, n),
                BitsOf(bp.crossfadeWindow, n),     BitsOf(bp.magnitude, padded),
                BitsOf(bp.smoothedMagnitude, padded), BitsOf(bp.peakFrequency, padded),
                BitsOf(bp.frame, padded),          BitsOf(bp.previousPhase, padded),
                BitsOf(bp.analysisPhase, padded),  BitsOf(bp.synthesisPhase, padded)};
    if (withAccumulator) s.floats.push_back(BitsOf(bp.outputAccumulator, 2 * n));
    s.regionStart.assign(bp.regionStart, bp.regionStart + padded);
    s.peakBins.assign(bp.peakBins, bp.peakBins + padded);
    s.meanMagnitude = Bits(bp.meanMagnitude);
    s.peakCount = bp.peakCount;
    s.ready = bp.ready;
    s.firstFrame = bp.firstFrame;
    return s;
}

// Magnitude of bin k of the DFT of x[0 … size − 1], in double precision.
double DftMagnitude(const float *x, long size, long k)
{
    double re = 0, im = 0;
    for (long t = 0; t < size; ++t) {
        double a = kTwoPi * (double)((k * t) % size) / (double)size;
        re += (double)x[t] * std::cos(a);
        im -= (double)x[t] * std::sin(a);
    }
    return std::sqrt(re * re + im * im);
}

// Feeds frames start, start + hop, … of `input` through Analyze and
// Synthesize(stretch, pitch) and returns the concatenated hops.
std::vector<float> RunHops(BandProcessor &bp, const std::vector<float> &input, long hop, long frames,
                           long double stretch, long double pitch)
{
    std::vector<float> out((size_t)(hop * frames));
    for (long j = 0; j < frames; ++j) {
        bp.Analyze(input.data() + j * hop, j == 0 ? 0 : hop);
        bp.Synthesize(stretch, pitch, out.data() + j * hop, hop);
    }
    return out;
}

// ---- Windows and set-up ----

TEST(BandWindows, EightPointValues)
{
    BandProcessor bp(kRate, 8, 0, 22050, true, false);
    ASSERT_TRUE(bp.ready);
    const double hann[8] = {0, 0.2929, 1, 1.7071, 2, 1.7071, 1, 0.2929};
    const double fade[8] = {0, 0.1464, 0.5, 0.8536, 1, 0.8536, 0.5, 0.1464};
    for (int i = 0; i < 8; ++i) {
        // The table is rounded to four decimals.
        EXPECT_NEAR(bp.analysisWindow[i], hann[i], 6e-5) << i;
        EXPECT_NEAR(bp.crossfadeWindow[i], fade[i], 6e-5) << i;
    }
}

class BandWindowSizes : public ::testing::TestWithParam<long> {};

TEST_P(BandWindowSizes, NormalisedToMeanOneAndShaped)
{
    const long n = GetParam();
    BandProcessor bp(kRate, n, 0, 22050, true, false);
    ASSERT_TRUE(bp.ready);
    double analysisSum = 0, synthesisSum = 0;
    for (long i = 0; i < n; ++i) {
        analysisSum += std::fabs((double)bp.analysisWindow[i]);
        synthesisSum += std::fabs((double)bp.synthesisWindow[i]);
        EXPECT_GT(bp.synthesisWindow[i], 0.0f) << i;
        EXPECT_GE(bp.synthesisWindow[i], bp.synthesisWindow[0]) << i;
    }
    // Each stored value is off the exact normalised one by at most half an
    // ulp, |w|·2^-24; summed over a window of mean 1 that is N·6e-8.
    EXPECT_NEAR(analysisSum, (double)n, (double)n * 1.2e-7);
    EXPECT_NEAR(synthesisSum, (double)n, (double)n * 1.2e-7);
    EXPECT_EQ(bp.analysisWindow[n / 2], 2.0f);
    EXPECT_NEAR(bp.synthesisWindow[n / 2], 2.787457f, 1e-6);
    EXPECT_NEAR(bp.synthesisWindow[0], 0.000167f, 1e-6);
    EXPECT_EQ(bp.crossfadeWindow[0], 0.0f);
    EXPECT_EQ(bp.crossfadeWindow[n / 2], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BandWindowSizes, ::testing::Values(8L, 16L, 256L, 1024L, 4096L, 16384L));

TEST(BandProcessorSetup, FreshProcessorAndSecondInit)
{
    const long n = 64;
    BandProcessor bp(48000.0f, n, 100.0f, 2000.0f, false, true);
    ASSERT_TRUE(bp.ready);
    EXPECT_FALSE(bp.firstFrame);
    EXPECT_EQ(bp.peakCount, 0);
    EXPECT_EQ(bp.sampleRate, 48000.0f);
    EXPECT_EQ(bp.fftSize, n);
    EXPECT_EQ(bp.lowFreq, 100.0f);
    EXPECT_EQ(bp.highFreq, 2000.0f);
    EXPECT_FALSE(bp.timeDomainOnly);
    EXPECT_TRUE(bp.crossfadeOutput);
    for (long i = 0; i < 2 * n; ++i) ASSERT_EQ(Bits(bp.outputAccumulator[i]), 0u);
    for (long i = 0; i < 2 * n + 16; ++i) {
        ASSERT_EQ(Bits(bp.magnitude[i]) | Bits(bp.smoothedMagnitude[i]) | Bits(bp.peakFrequency[i]) |
                      Bits(bp.frame[i]) | Bits(bp.previousPhase[i]) | Bits(bp.analysisPhase[i]) |
                      Bits(bp.synthesisPhase[i]),
                  0u);
        ASSERT_EQ(bp.regionStart[i] | bp.peakBins[i], 0);
    }

    std::vector<float> x = Noise(n, 7), out((size_t)n);
    bp.Analyze(x.data(), 16);
    bp.Synthesize(1.0L, 1.0L, out.data(), 16);
    Snapshot before = Take(bp);
    const float *window = bp.analysisWindow;
    const float *accumulator = bp.outputAccumulator;
    FourierTransform *fft = bp.fft;
    EXPECT_EQ(bp.Init(), -1);
    EXPECT_TRUE(Take(bp) == before);
    EXPECT_EQ(bp.analysisWindow, window);
    EXPECT_EQ(bp.outputAccumulator, accumulator);
    EXPECT_EQ(bp.fft, fft);
}

TEST(BandProcessorSetup, FailedAllocationLeavesProcessorInert)
{
    const long n = 64;
    BandProcessor reference(kRate, n, 0, 22050, false, false);
    std::vector<float> x = Noise(n, 3);
    long failurePoints = 0;
    for (long k = 0; k < 64; ++k) {
        g_nothrowAllocationsBeforeFailure = k;
        BandProcessor bp(kRate, n, 0, 22050, false, false);
        bool consumed = g_nothrowAllocationsBeforeFailure == -1;
        g_nothrowAllocationsBeforeFailure = -1;
        if (bp.ready) {
            EXPECT_FALSE(consumed);
            break;
        }
        ++failurePoints;

        std::vector<float> out(2 * n, -7.0f);
        EXPECT_EQ(bp.Analyze(x.data(), 16), 0.0f);
        bp.Synthesize(1.0L, 1.0L, out.data(), 16);
        for (float v : out) ASSERT_EQ(v, -7.0f);
        bp.Reset(true);
        EXPECT_FALSE(bp.firstFrame);

        // A retry allocates only what is missing (leaks would show under
        // the sanitizer build) and then completes the set-up.
        g_nothrowAllocationsBeforeFailure = 0;
        EXPECT_EQ(bp.Init(), -108);
        g_nothrowAllocationsBeforeFailure = -1;
        EXPECT_FALSE(bp.ready);
        EXPECT_EQ(bp.Init(), 0);
        EXPECT_TRUE(bp.ready);
        EXPECT_TRUE(Take(bp) == Take(reference)) << "failure at allocation " << k;
    }
    // Three windows, the transform object, the accumulator and nine buffers.
    EXPECT_GE(failurePoints, 14);
}

TEST(BandProcessorSetup, ResetClearsOnlyTheAccumulator)
{
    const long n = 64;
    BandProcessor bp(kRate, n, 0, 22050, false, false);
    std::vector<float> x = Noise(3 * n, 11);
    RunHops(bp, x, n / 4, 3, 1.0L, 1.0L);
    Snapshot before = Take(bp);
    bool nonzero = false;
    for (long i = 0; i < n; ++i) nonzero |= bp.outputAccumulator[i] != 0.0f;
    ASSERT_TRUE(nonzero);

    bp.Reset(false);
    EXPECT_TRUE(Take(bp) == before);

    bp.Reset(true);
    EXPECT_TRUE(bp.firstFrame);
    for (long i = 0; i < 2 * n; ++i) ASSERT_EQ(Bits(bp.outputAccumulator[i]), 0u);
    Snapshot expected = before;
    expected.floats.pop_back();
    expected.firstFrame = true;
    EXPECT_TRUE(Take(bp, false) == expected);
}

// ---- Analysis ----

TEST(BandAnalysis, CosineOnAnExactBin)
{
    const long n = 1024, k0 = 41, hop = 300;
    const double amplitude = 0.5;
    std::vector<float> x = Cosine(n + hop, (double)k0, n, amplitude);
    BandProcessor bp(kRate, n, 0, 22050, false, false);
    bp.Analyze(x.data(), 1);
    float period = bp.Analyze(x.data() + hop, hop);

    // Float rounding of input, window and a ten-stage transform stays below
    // 1e-5 relative; 1e-4 still catches any wrong factor or window.
    const double a = amplitude * (double)n;
    EXPECT_NEAR(bp.magnitude[k0], 2 * a, 2 * a * 1e-4);
    EXPECT_NEAR(bp.magnitude[k0 - 1], a, a * 1e-4);
    EXPECT_NEAR(bp.magnitude[k0 + 1], a, a * 1e-4);
    for (long k = 0; k < n / 2; ++k)
        if (std::labs(k - k0) > 1) {
            ASSERT_LT(bp.magnitude[k], a * 1e-5) << k;
        }

    long index = -1;
    for (long i = 0; i < bp.peakCount; ++i)
        if (bp.peakBins[i] == k0) index = i;
    ASSERT_GE(index, 1);
    EXPECT_EQ(bp.peakBins[bp.peakCount], n / 2);
    EXPECT_LE(bp.regionStart[index], k0 - 1);
    EXPECT_GT(bp.regionStart[index + 1], k0 + 1);

    // Two arctangent errors of 0.005 rad give at most 0.01·N/(2π·hop) =
    // 0.0054 bin; the brief allows 0.01 bin.
    const float binWidth = kRate / (float)n;
    EXPECT_NEAR(bp.peakFrequency[k0], (float)k0 * binWidth, 0.01 * binWidth);
    double expectedPeriod = (double)n / (double)k0;
    EXPECT_NEAR(period, expectedPeriod, expectedPeriod * 0.01 / (double)k0);
}

TEST(BandAnalysis, HopZeroCountsAsOne)
{
    const long n = 256;
    std::vector<float> x = Noise(n + 8, 5);
    BandProcessor zero(kRate, n, 0, 22050, false, false), one(kRate, n, 0, 22050, false, false);
    zero.Analyze(x.data(), 5);
    one.Analyze(x.data(), 5);
    float r0 = zero.Analyze(x.data() + 1, 0);
    float r1 = one.Analyze(x.data() + 1, 1);
    EXPECT_EQ(Bits(r0), Bits(r1));
    EXPECT_TRUE(Take(zero) == Take(one));
}

TEST(BandAnalysis, SilenceHasNoPeaks)
{
    const long n = 1024;
    std::vector<float> x((size_t)n, 0.0f);
    BandProcessor bp(kRate, n, 0, 22050, false, false);
    EXPECT_EQ(bp.Analyze(x.data(), 256), 1.0f);
    EXPECT_EQ(bp.peakCount, 1);
    EXPECT_EQ(bp.peakBins[0], 0);
    EXPECT_EQ(bp.peakBins[1], n / 2);
    EXPECT_EQ(bp.regionStart[0], 0);
    EXPECT_EQ(bp.regionStart[1], n / 2);
    EXPECT_EQ(bp.meanMagnitude, 0.0f);
    for (long k = 0; k < n / 2; ++k) {
        ASSERT_EQ(bp.magnitude[k], 0.0f);
        ASSERT_EQ(bp.analysisPhase[k], 0.0f);
    }
}

struct PeakCase {
    const char *name;
    std::vector<std::pair<long, float>> bins;  // nonzero magnitudes of n = 16 bins
    std::vector<int64_t> peaks;                // peakBins with the sentinel
    std::vector<int64_t> regions;              // regionStart
};

class BandPeaks : public ::testing::TestWithParam<PeakCase> {};

TEST_P(BandPeaks, PeaksAndRegions)
{
    const PeakCase &c = GetParam();
    const long n = 16;
    std::vector<float> magnitude(2 * 2 * n + 16, 0.0f);
    for (auto &b : c.bins) magnitude[(size_t)b.first] = b.second;
    std::vector<int64_t> peaks(2 * 2 * n + 16, -1), regions(2 * 2 * n + 16, -1);
    int64_t count = band_pick_peaks(magnitude.data(), n, 0, peaks.data());
    ASSERT_EQ(count + 1, (int64_t)c.peaks.size());
    EXPECT_EQ(std::vector<int64_t>(peaks.begin(), peaks.begin() + count + 1), c.peaks);
    band_find_regions(magnitude.data(), peaks.data(), count, n, regions.data());
    EXPECT_EQ(std::vector<int64_t>(regions.begin(), regions.begin() + count + 1), c.regions);
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, BandPeaks,
    ::testing::Values(
        // Valley: the first of the two lowest bins between the peaks; bin 0's
        // region ends at the midpoint when nothing lies below bin 0.
        PeakCase{"valley", {{3, 5}, {4, 2}, {5, 1}, {6, 1}, {7, 3}, {8, 5}}, {0, 3, 8, 16}, {0, 1, 5, 16}},
        PeakCase{"midpoint", {{1, 0.5f}, {2, 0.5f}, {3, 0.5f}, {4, 0.5f}, {5, 0.5f}, {6, 2}},
                 {0, 6, 16}, {0, 3, 16}},
        // A peak must clear both neighbours by more than 0.001.
        PeakCase{"margin too small", {{4, 0.9995f}, {5, 1}, {6, 0.5f}}, {0, 16}, {0, 16}},
        PeakCase{"margin enough", {{4, 0.998f}, {5, 1}, {6, 0.5f}}, {0, 5, 16}, {0, 2, 16}},
        PeakCase{"plateau", {{5, 2}, {6, 2}}, {0, 16}, {0, 16}},
        // Bin 1 directly after the head entry: bin 0's region is empty.
        PeakCase{"bin one", {{0, 1}, {1, 3}, {2, 1}}, {0, 1, 16}, {0, 0, 16}},
        // The last bin's upper neighbour lies beyond the spectrum and reads 0.
        PeakCase{"last bin", {{14, 1}, {15, 2}}, {0, 15, 16}, {0, 7, 16}}),
    [](const ::testing::TestParamInfo<PeakCase> &info) {
        std::string s = info.param.name;
        for (char &ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

TEST(BandAnalysis, HalfWidthGrowsWithFrequency)
{
    // N = 4096: half-width 1 below bin 256, 2 from 256, 9 at the top.
    const long n = 2048;
    std::vector<float> magnitude(2 * 4096 + 16, 0.0f);
    for (long k : {200L, 300L}) {
        magnitude[(size_t)k] = 10;
        magnitude[(size_t)(k - 1)] = magnitude[(size_t)(k + 1)] = 5;
        magnitude[(size_t)(k - 2)] = magnitude[(size_t)(k + 2)] = 20;
    }
    magnitude[n - 1] = 1;
    std::vector<int64_t> peaks(2 * 4096 + 16);
    int64_t count = band_pick_peaks(magnitude.data(), n, 4096 / 512, peaks.data());
    std::vector<int64_t> got(peaks.begin(), peaks.begin() + count + 1);
    EXPECT_EQ(got, (std::vector<int64_t>{0, 198, 200, 202, 298, 302, n - 1, n}));
}

TEST(BandAnalysis, EqualPeaksLowerBinWins)
{
    const long n = 32;
    BandProcessor bp(kRate, n, 0, 22050, false, false);
    bp.magnitude[3] = bp.magnitude[8] = 5;
    bp.peakCount = band_pick_peaks(bp.magnitude, n / 2, 0, bp.peakBins);
    ASSERT_EQ(bp.peakCount, 3);
    // Phases all 0 and a hop of N: every bin's expected advance is a whole
    // turn, so each peak's frequency is its bin's centre.
    float period = band_estimate_frequencies(bp, n, (float)kTwoPi, kRate / (float)n);
    EXPECT_NEAR(period, (float)n / 3.0f, 1e-4);
    EXPECT_NEAR(bp.peakFrequency[8], 8.0f * kRate / (float)n, 0.01f);
}

TEST(BandAnalysis, TimeDomainModeOnlyWindows)
{
    const long n = 64;
    BandProcessor bp(kRate, n, 0, 22050, true, false);
    for (long i = 0; i < 2 * n + 16; ++i) {
        bp.magnitude[i] = bp.smoothedMagnitude[i] = 3.0f;
        bp.previousPhase[i] = bp.analysisPhase[i] = bp.synthesisPhase[i] = 0.25f;
        bp.peakBins[i] = bp.regionStart[i] = 9;
    }
    bp.peakCount = 4;
    bp.meanMagnitude = 2.0f;
    bp.frame[2 * n + 3] = 4.0f;
    Snapshot before = Take(bp);

    std::vector<float> x = Noise(n, 21);
    EXPECT_EQ(bp.Analyze(x.data(), 16), 1.0f);
    for (long i = 0; i < n; ++i) ASSERT_EQ(Bits(bp.frame[i]), Bits(x[i] * bp.analysisWindow[i])) << i;
    for (long i = n; i < 2 * n; ++i) ASSERT_EQ(Bits(bp.frame[i]), 0u) << i;
    Snapshot after = Take(bp);
    before.floats[6] = after.floats[6];  // the frame
    EXPECT_TRUE(after == before);

    // stretch and pitch have no effect on a time-domain frame.
    BandProcessor other(kRate, n, 0, 22050, true, false);
    other.Analyze(x.data(), 16);
    std::vector<float> a((size_t)n), b((size_t)n);
    bp.Synthesize(1.0L, 1.0L, a.data(), n);
    other.Synthesize(1.7L, 0.6L, b.data(), n);
    EXPECT_EQ(BitsOf(a.data(), n), BitsOf(b.data(), n));
    EXPECT_EQ(Bits(bp.synthesisPhase[5]), Bits(0.25f));
}

TEST(BandAnalysis, FirstFrameTakesAnalysedPhases)
{
    const long n = 256;
    std::vector<float> x = Noise(2 * n, 9);
    BandProcessor bp(kRate, n, 0, 22050, false, false);
    bp.Reset(true);
    bp.Analyze(x.data(), 0);
    EXPECT_EQ(BitsOf(bp.synthesisPhase, n / 2), BitsOf(bp.analysisPhase, n / 2));
    EXPECT_EQ(BitsOf(bp.previousPhase, n / 2), BitsOf(bp.analysisPhase, n / 2));
    std::vector<float> out((size_t)n);
    bp.Synthesize(1.0L, 1.0L, out.data(), n / 4);
    std::vector<uint32_t> kept = BitsOf(bp.synthesisPhase, n / 2);
    bp.Analyze(x.data() + n / 4, n / 4);  // not a first frame: phases stay
    EXPECT_EQ(BitsOf(bp.synthesisPhase, n / 2), kept);
}

// ---- Synthesis ----

TEST(BandSynthesis, FirstFrameWindowsAreFlatTopped)
{
    const long n = 64;
    std::vector<float> x = Noise(n, 13);
    BandProcessor bp(kRate, n, 0, 22050, true, false);
    bp.Reset(true);
    bp.Analyze(x.data(), 0);
    for (long i = 0; i < n; ++i) {
        float w = i < n / 2 ? 2.0f : bp.analysisWindow[i];
        ASSERT_EQ(Bits(bp.frame[i]), Bits(x[i] * w)) << i;
    }
    std::vector<float> out((size_t)n);
    bp.Synthesize(1.0L, 1.0L, out.data(), n);
    EXPECT_FALSE(bp.firstFrame);
    for (long i = 0; i < n; ++i) {
        float a = i < n / 2 ? 2.0f : bp.analysisWindow[i];
        float s = i < n / 2 ? bp.synthesisWindow[n / 2] : bp.synthesisWindow[i];
        ASSERT_EQ(Bits(out[(size_t)i]), Bits((x[i] * a) * s)) << i;
    }
    bp.Analyze(x.data(), n);
    for (long i = 0; i < n; ++i) ASSERT_EQ(Bits(bp.frame[i]), Bits(x[i] * bp.analysisWindow[i])) << i;
}

TEST(BandSynthesis, TimeDomainFramesOverlapAdd)
{
    const long n = 64, hop = 16;
    std::vector<float> x1 = Noise(n, 1), x2 = Noise(n, 2);
    BandProcessor bp(kRate, n, 0, 22050, true, false);
    std::vector<float> f1((size_t)n), f2((size_t)n), out1((size_t)hop), out2((size_t)hop);
    for (long i = 0; i < n; ++i) {
        f1[(size_t)i] = (x1[i] * bp.analysisWindow[i]) * bp.synthesisWindow[i];
        f2[(size_t)i] = (x2[i] * bp.analysisWindow[i]) * bp.synthesisWindow[i];
    }
    bp.Analyze(x1.data(), hop);
    bp.Synthesize(1.0L, 1.0L, out1.data(), hop);
    bp.Analyze(x2.data(), hop);
    bp.Synthesize(1.0L, 1.0L, out2.data(), hop);
    // The accumulator starts at +0, which turns a -0 sample into +0.
    for (long i = 0; i < hop; ++i) {
        ASSERT_EQ(Bits(out1[(size_t)i]), Bits(0.0f + f1[(size_t)i])) << i;
        ASSERT_EQ(Bits(out2[(size_t)i]), Bits((0.0f + f1[(size_t)(hop + i)]) + f2[(size_t)i])) << i;
    }
}

TEST(BandSynthesis, WritesExactlyOneHop)
{
    const long n = 64;
    std::vector<float> x = Noise(n, 4);
    for (long hop : {1L, 17L, 64L, 100L}) {
        BandProcessor bp(kRate, n, 0, 22050, true, false);
        std::vector<float> out((size_t)(2 * n + 8), -5.0f);
        bp.Analyze(x.data(), hop);
        bp.Synthesize(1.0L, 1.0L, out.data(), hop);
        long written = hop < n ? hop : n;
        for (long i = 0; i < written; ++i) ASSERT_NE(out[(size_t)i], -5.0f) << hop << " " << i;
        for (long i = written; i < 2 * n + 8; ++i) ASSERT_EQ(out[(size_t)i], -5.0f) << hop << " " << i;
        // Beyond the remaining frame the accumulator holds zeros.
        for (long i = n - written; i < 2 * n; ++i) ASSERT_EQ(bp.outputAccumulator[i], 0.0f) << hop << " " << i;
    }
}

// The rebuilt frame of crossfade mode is not windowed, so its spectrum shows
// what the resynthesis put in.
std::vector<float> RebuiltFrame(long double stretch, long double pitch, const std::vector<float> &x, long n)
{
    BandProcessor bp(kRate, n, 0, 22050, false, true);
    std::vector<float> out((size_t)n);
    bp.Analyze(x.data(), n / 4);
    bp.Synthesize(stretch, pitch, out.data(), n / 4);
    return std::vector<float>(bp.frame, bp.frame + n);
}

TEST(BandSynthesis, PitchAboveOneSilencesFoldBackBins)
{
    const long n = 64;
    std::vector<float> x((size_t)n, 0.0f);
    for (long k = 1; k < n / 2; ++k)
        for (long t = 0; t < n; ++t)
            x[(size_t)t] += (float)(0.1 * std::cos(kTwoPi * (double)(k * t % n) / (double)n + 0.7 * (double)k));
    // stretch · pitch is 1 in all three, so the phases agree; only the limit
    // differs: n / pitch = 16 bins for pitch 2, none for pitch 1 and 0.5.
    std::vector<float> plain = RebuiltFrame(1.0L, 1.0L, x, n);
    std::vector<float> high = RebuiltFrame(0.5L, 2.0L, x, n);
    std::vector<float> low = RebuiltFrame(2.0L, 0.5L, x, n);
    EXPECT_EQ(BitsOf(low.data(), n), BitsOf(plain.data(), n));

    double peak = 0;
    for (long k = 0; k <= n / 2; ++k) peak = std::fmax(peak, DftMagnitude(plain.data(), n, k));
    ASSERT_GT(peak, 0.0);
    for (long k = 1; k < n / 2; ++k) {
        double p = DftMagnitude(plain.data(), n, k), h = DftMagnitude(high.data(), n, k);
        ASSERT_GT(p, 0.1 * peak) << k;
        // A silenced bin keeps only the transform's rounding, some 1e-7 of
        // the largest bin; a kept bin matches the unlimited frame as closely.
        if (k < n / 4)
            EXPECT_NEAR(h, p, 1e-5 * peak) << k;
        else
            EXPECT_LT(h, 1e-5 * peak) << k;
    }
}

TEST(BandSynthesis, WeakAndOnsetPeaksRestartFromAnalysedPhases)
{
    const long n = 32, hop = 8;
    BandProcessor bp(kRate, n, 0, 22050, false, false);
    std::vector<float> zeros((size_t)n, 0.0f);
    bp.Analyze(zeros.data(), hop);  // sets up the transform

    const float binWidth = kRate / (float)n;
    for (long j = 0; j < n / 2; ++j) {
        bp.magnitude[j] = bp.smoothedMagnitude[j] = 1.0f;
        bp.previousPhase[j] = 0.1f * (float)j - 0.5f;
        bp.synthesisPhase[j] = 1.0f;
        bp.peakFrequency[j] = (float)j * binWidth;
    }
    const int64_t peaks[] = {0, 5, 10, 16}, regions[] = {0, 3, 8, 16};
    std::memcpy(bp.peakBins, peaks, sizeof peaks);
    std::memcpy(bp.regionStart, regions, sizeof regions);
    bp.peakCount = 3;
    bp.meanMagnitude = 2.0f;
    bp.magnitude[0] = 1.0f;  // weak: below the mean, no onset
    bp.magnitude[5] = 10.0f;  // onset: above 1.5 × smoothed 4
    bp.smoothedMagnitude[5] = 4.0f;
    bp.magnitude[10] = 3.0f;  // ordinary peak, 10 Hz above its bin centre
    bp.smoothedMagnitude[10] = 3.0f;
    bp.peakFrequency[10] = 10.0f * binWidth + 10.0f;

    std::vector<float> out((size_t)hop);
    bp.Synthesize(2.0L, 1.0L, out.data(), hop);  // lock 2
    const double pi = kTwoPi / 2;
    // Weak peak 0: its own analysed phase, offsets doubled.
    for (long j = 0; j < 3; ++j) EXPECT_NEAR(bp.synthesisPhase[j], -0.5 + 0.2 * (double)j, 1e-6) << j;
    // Onset at 5: the analysed phases unchanged, lock ignored.
    for (long j = 3; j < 8; ++j) EXPECT_NEAR(bp.synthesisPhase[j], 0.1 * (double)j - 0.5, 1e-6) << j;
    // Peak 10 advances by 10 bins' hop advance (5π) plus 2π·10 Hz·hop/rate;
    // its region keeps the doubled offsets around the unwrapped phase, and
    // all end up reduced modulo 2π (5π → π). Float error near 16 rad: 1e-5.
    double peak = 1.0 + kTwoPi * 10.0 * (double)hop / (double)kRate + 5 * pi;
    EXPECT_NEAR(bp.synthesisPhase[10], peak - 6 * pi, 1e-5);
    for (long j = 8; j < 16; ++j)
        if (j != 10) {
            EXPECT_NEAR(bp.synthesisPhase[j], peak - 4 * pi + 0.2 * (double)(j - 10), 1e-5) << j;
        }
}

TEST(BandSynthesis, CrossfadeStartsHard)
{
    const long n = 64, hop = n / 2;
    std::vector<float> x = Noise(n + hop, 17);
    BandProcessor bp(kRate, n, 0, 22050, false, true);
    bp.Reset(true);
    std::vector<float> out1((size_t)hop), out2((size_t)hop);
    bp.Analyze(x.data(), 0);
    bp.Synthesize(1.0L, 1.0L, out1.data(), hop);
    std::vector<float> frame1(bp.frame, bp.frame + n);
    for (long i = 0; i < hop; ++i) ASSERT_EQ(Bits(out1[(size_t)i]), Bits(frame1[(size_t)i])) << i;
    for (long i = 0; i < n - hop; ++i)
        ASSERT_EQ(Bits(bp.outputAccumulator[i]), Bits(bp.crossfadeWindow[hop + i] * frame1[(size_t)(hop + i)]));

    // The next frame blends: h·frame + (1 − h)·accumulator.
    std::vector<float> acc(bp.outputAccumulator, bp.outputAccumulator + n);
    bp.Analyze(x.data() + hop, hop);
    bp.Synthesize(1.0L, 1.0L, out2.data(), hop);
    for (long i = 0; i < hop; ++i) {
        float h = bp.crossfadeWindow[i];
        float expected = (float)((double)acc[(size_t)i] * (1.0 - (double)h) + (double)(h * bp.frame[i]));
        ASSERT_EQ(Bits(out2[(size_t)i]), Bits(expected)) << i;
    }
}

// ---- Bit-exact vectors and resynthesis ----

struct VectorCase {
    const char *file;
    bool timeDomainOnly, crossfadeOutput;
    float periods[4];
};

class BandVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(BandVectors, MatchAllBits)
{
    const VectorCase &c = GetParam();
    std::vector<float> input = LoadF32("band_in.f32"), expected = LoadF32(c.file);
    ASSERT_EQ(input.size(), 5464u);
    ASSERT_EQ(expected.size(), 2736u);
    BandProcessor bp(44100.0f, 4096, 0.0f, 22050.0f, c.timeDomainOnly, c.crossfadeOutput);
    bp.Reset(true);
    std::vector<float> periods;
    std::vector<float> out(2736);
    for (long j = 0; j < 4; ++j) {
        periods.push_back(bp.Analyze(input.data() + 456 * j, j == 0 ? 0 : 456));
        bp.Synthesize(1.5L, 1.0L, out.data() + 684 * j, 684);
    }
    for (long j = 0; j < 4; ++j) EXPECT_EQ(Bits(periods[(size_t)j]), Bits(c.periods[j])) << j;
    long diff = FirstBitDifference(out.data(), expected.data(), 2736);
    EXPECT_EQ(diff, -1) << "got " << (diff >= 0 ? out[(size_t)diff] : 0) << " expected "
                        << (diff >= 0 ? expected[(size_t)diff] : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BandVectors,
    ::testing::Values(
        VectorCase{"band_spectral_out.f32", false, false, {13.4474983f, 196.074142f, 200.440231f, 200.422501f}},
        VectorCase{"band_crossfade_out.f32", false, true, {13.4474983f, 196.074142f, 200.440231f, 200.422501f}},
        VectorCase{"band_timedomain_out.f32", true, false, {1.0f, 1.0f, 1.0f, 1.0f}}));

TEST(BandResynthesis, SteadyToneComesBackAtStretchOne)
{
    const long n = 2048, hop = n / 4, frames = 48;
    const double f0 = 220.0;
    std::vector<float> x((size_t)(hop * (frames - 1) + n));
    for (size_t t = 0; t < x.size(); ++t) {
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += 0.2 / h * std::cos(kTwoPi * f0 * h * (double)t / (double)kRate + h);
        x[t] = (float)v;
    }
    BandProcessor bp(kRate, n, 0, 22050, false, false);
    bp.Reset(true);
    std::vector<float> y = RunHops(bp, x, hop, frames, 1.0L, 1.0L);

    // Each frame is rebuilt as twice the Hann-windowed input (×4 magnitudes,
    // halved DC, 1/N inverse, real part = half), halved when summed and
    // windowed again: the output is x · Σ wa·ws over the N/hop = 4 overlapping
    // frames, 4 · mean(wa·ws) = 4 · (0.35875 + 0.48829/2) / 0.35875 = 6.733.
    // The cos 4θ term of wa·ws leaves a ±1% ripple (< 0.1 dB), and phase
    // errors of 0.02 rad barely move the level: 0.5 dB is ample.
    const double gain = 4.0 * (0.35875 + 0.48829 / 2) / 0.35875;
    double inPower = 0, outPower = 0;
    for (size_t t = (size_t)n; t < y.size(); ++t) {
        inPower += (double)x[t] * x[t];
        outPower += (double)y[t] * y[t];
    }
    double levelDb = 10 * std::log10(outPower / (gain * gain * inPower));
    EXPECT_NEAR(levelDb, 0.0, 0.5);

    // Fundamental from the phase drift of a Hann-weighted 220 Hz probe
    // between two segments 16384 samples apart: 1 cent (0.127 Hz) is 0.296 rad,
    // and the drift stays unambiguous up to 10 cents.
    auto probe = [&](size_t start, size_t length) {
        double re = 0, im = 0;
        for (size_t m = 0; m < length; ++m) {
            double w = 0.5 - 0.5 * std::cos(kTwoPi * (double)m / (double)length);
            double a = kTwoPi * f0 * (double)(start + m) / (double)kRate;
            re += w * y[start + m] * std::cos(a);
            im -= w * y[start + m] * std::sin(a);
        }
        return std::atan2(im, re);
    };
    const size_t length = 4096, first = (size_t)n, distance = 16384;
    ASSERT_LE(first + distance + length, y.size());
    double drift = probe(first + distance, length) - probe(first, length);
    drift = std::remainder(drift, kTwoPi);
    double frequency = f0 + drift * (double)kRate / (kTwoPi * (double)distance);
    double cents = 1200.0 * std::log2(frequency / f0);
    EXPECT_NEAR(cents, 0.0, 2.0);
}

}  // namespace

// The exact remainder by 2π agrees with the platform's fmodf bit for bit:
// every 1009th float pattern of both signs, and the floats around the first
// few thousand multiples of 2π, where a rounded quotient can land on the
// next integer.
TEST(BandMath, FmodTwoPiMatchesFmodf)
{
    auto check = [](float x) {
        const float expected = std::fmod(x, kBandTwoPiF);
        const float got = band_fmod_two_pi(x);
        if (std::isnan(expected)) return std::isnan(got);
        return Bits(got) == Bits(expected);
    };
    long failures = 0;
    for (uint64_t pattern = 0; pattern <= 0xffffffffull; pattern += 1009) {
        uint32_t u = (uint32_t)pattern;
        float x;
        std::memcpy(&x, &u, sizeof x);
        if (!check(x) && ++failures < 5) ADD_FAILURE() << "x = " << x;
    }
    for (int k = 1; k < 5000; ++k) {
        float x = (float)(k * (double)kBandTwoPiF);
        for (int step = 0; step < 8; ++step, x = std::nextafter(x, 0.0f))
            for (float v : {x, std::nextafter(x, 1e30f), -x})
                if (!check(v) && ++failures < 5) ADD_FAILURE() << "x = " << v;
    }
    EXPECT_EQ(failures, 0);
}

// A bin whose real part is a denormal and whose imaginary part is of
// ordinary size, as a click over a background near the end of the float
// range gives: im / re overflows to ±inf, and the arctangent is the value
// that every finite quotient beyond 2^64 gives (z² overflows there), ±π/2,
// not inf / inf. The denormal bins fill lanes 0 … 3 of the measurement, the
// same bins with re = ±1e-30 (a finite quotient of about 1e30) lanes 4 … 7;
// both forms of the measurement.
TEST(BandMath, ArctangentOfADenormalRealPart)
{
    const float im = 1.2906f;  // the size of the bins found so in a mode-201 frame
    const float re[4] = {0x1p-148f, -0x1p-149f, 0x1p-149f, -0x1p-148f};
    const float sign[4] = {1.0f, 1.0f, -1.0f, -1.0f};
    std::vector<float> spectrum(16);
    for (int k = 0; k < 4; ++k) {
        spectrum[(size_t)(2 * k)] = re[k];
        spectrum[(size_t)(2 * k + 1)] = sign[k] * im;
        spectrum[(size_t)(2 * k + 8)] = std::copysign(1e-30f, re[k]);
        spectrum[(size_t)(2 * k + 9)] = sign[k] * im;
    }
    using Measure = float (*)(const float *, int64_t, float *, float *, float *);
    for (Measure measure : {band_measure_bins_scalar, band_measure_bins}) {
        std::vector<float> magnitude(8), phase(8), smoothed(8, 0.0f);
        measure(spectrum.data(), 8, magnitude.data(), phase.data(), smoothed.data());
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::isfinite(phase[(size_t)k])) << "re = " << re[k];
            EXPECT_EQ(Bits(phase[(size_t)k]), Bits(phase[(size_t)k + 4])) << "re = " << re[k];
            EXPECT_NEAR(phase[(size_t)k], sign[k] * kBandHalfPiF, 1e-6f);
        }
    }
}

// The peak list against the definition read literally: bin k is a peak when
// at least 2w of the bins k − w … k + w (clipped at 0; bins from n upward
// read 0) lie more than 0.001 below it. Random spectra with plateaus, runs
// of equal values and zeros, at the growth of every frame length.
TEST(BandAnalysis, PeaksMatchTheirDefinition)
{
    for (long size : {512L, 1024L, 2048L, 4096L}) {
        const long n = size / 2, growth = size / 512;
        std::vector<float> noise = Noise(n, (uint32_t)size);
        std::vector<float> magnitude(2 * size + 16, 0.0f);
        for (long k = 0; k < n; ++k) {
            float v = std::fabs(noise[(size_t)k]) * 4.0f;
            if (k % 37 < 4) v = 1.5f;                      // plateaus
            if (k % 53 == 0) v = 0.0f;                     // zeros
            if (k % 41 == 7) v = magnitude[k - 1] + 0.0005f;  // within the margin
            magnitude[(size_t)k] = v;
        }
        std::vector<int64_t> expected{0};
        const float invHalf = 1.0f / (float)n;
        for (long k = 0; k <= n; ++k) {
            const long w = (long)((float)k * invHalf * (float)growth + 1.0f);
            const float level = (k < n ? magnitude[(size_t)k] : 0.0f) - 0.001f;
            long below = 0;
            for (long j = std::max(k - w, 0L); j <= k + w; ++j)
                if (level > (j < n ? magnitude[(size_t)j] : 0.0f)) ++below;
            if (below >= 2 * w) expected.push_back(k);
        }
        expected.push_back(n);
        std::vector<int64_t> peaks(2 * size + 16, -1);
        const int64_t count = band_pick_peaks(magnitude.data(), n, growth, peaks.data());
        EXPECT_EQ(std::vector<int64_t>(peaks.begin(), peaks.begin() + count + 1), expected) << size;
        EXPECT_GT(count, 10) << size;
    }
}
