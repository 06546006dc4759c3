// zpf_lp and fast_sin: bit-exact vectors, DC gain and edges, the cutoff
// limits, the response of each pass count, zero phase; fast_sin's values.
#include "engine/zpf_lp.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct ZpfCase {
    const char *file;
    float cutoff, q, rate;
    long passes;
};

class ZpfVectors : public ::testing::TestWithParam<ZpfCase> {};

TEST_P(ZpfVectors, MatchAllBits)
{
    const ZpfCase &c = GetParam();
    std::vector<float> data = LoadF32("zpf_in.f32");
    const std::vector<float> expected = LoadF32(c.file);
    ASSERT_EQ(data.size(), 2048u);
    ASSERT_EQ(expected.size(), 2048u);
    zpf_lp(data.data(), 2048, c.cutoff, c.q, c.rate, c.passes);
    EXPECT_EQ(FirstBitDifference(data.data(), expected.data(), 2048), -1);
}

INSTANTIATE_TEST_SUITE_P(Parameters, ZpfVectors,
    ::testing::Values(ZpfCase{"zpf_800_0.5_44100_1_out.f32", 800.0f, 0.5f, 44100.0f, 1},
                      ZpfCase{"zpf_2000_0.25_44100_1_out.f32", 2000.0f, 0.25f, 44100.0f, 1},
                      ZpfCase{"zpf_1000_1.0_40500_2_out.f32", 1000.0f, 1.0f, 40500.0f, 2},
                      ZpfCase{"zpf_3000_0.7_48000_0_out.f32", 3000.0f, 0.7f, 48000.0f, 0}));

std::vector<float> Filtered(std::vector<float> x, float cutoff, float q, float rate, long passes)
{
    zpf_lp(x.data(), (long)x.size(), cutoff, q, rate, passes);
    return x;
}

std::vector<float> Noise(size_t n)
{
    std::vector<float> x(n);
    uint32_t state = 12345;
    for (float &v : x) {
        state = state * 1664525u + 1013904223u;
        v = (float)((double)(state >> 8) / 8388608.0 - 1.0);
    }
    return x;
}

TEST(Zpf, UnityGainAtDcWithDroopingEdges)
{
    const std::vector<float> out = Filtered(std::vector<float>(400, 1.0f), 1000.0f, 0.7071f, 44100.0f, 1);
    // The DC loop gain 1 / (1 + a1 + a2) ≈ 54 amplifies the coefficient roundings
    // (≈ 3.5e-7) and the per-step roundings of the recurrence (≈ 6e-7): about
    // 5e-5 per direction, 1e-4 for a forward and a backward run.
    for (size_t i = 100; i < 300; ++i) ASSERT_NEAR(out[i], 1.0f, 1e-4f) << "sample " << i;
    // At an edge the symmetric response sees the signal on one side only: half
    // the DC gain plus half its centre tap (≈ 0.05 here).
    for (float edge : {out.front(), out.back()}) {
        EXPECT_GT(edge, 0.5f);
        EXPECT_LT(edge, 0.6f);
    }
    EXPECT_LT(out[0], out[5]);
    EXPECT_LT(out[5], out[50]);
}

struct CutoffCase {
    float cutoff, rate, effective;
};

class ZpfCutoff : public ::testing::TestWithParam<CutoffCase> {};

TEST_P(ZpfCutoff, IsHeldWithinTenAndHalfTheRateMinusTen)
{
    const CutoffCase &c = GetParam();
    const std::vector<float> in = Noise(256);
    const std::vector<float> a = Filtered(in, c.cutoff, 0.7f, c.rate, 1);
    const std::vector<float> b = Filtered(in, c.effective, 0.7f, c.rate, 1);
    EXPECT_EQ(FirstBitDifference(a.data(), b.data(), 256), -1);
}

INSTANTIATE_TEST_SUITE_P(Limits, ZpfCutoff,
    ::testing::Values(CutoffCase{30000.0f, 44100.0f, 22040.0f},
                      CutoffCase{22040.5f, 44100.0f, 22040.0f},
                      CutoffCase{30000.0f, 48000.0f, 23990.0f},
                      CutoffCase{5.0f, 44100.0f, 10.0f},
                      CutoffCase{-100.0f, 44100.0f, 10.0f}));

TEST(Zpf, CutoffsInsideTheLimitsAreKept)
{
    // Guards the limit table above against a comparison that cannot fail.
    const std::vector<float> in = Noise(256);
    const std::vector<float> a = Filtered(in, 22039.0f, 0.7f, 44100.0f, 1);
    const std::vector<float> b = Filtered(in, 22040.0f, 0.7f, 44100.0f, 1);
    const std::vector<float> c = Filtered(in, 10.5f, 0.7f, 44100.0f, 1);
    const std::vector<float> d = Filtered(in, 10.0f, 0.7f, 44100.0f, 1);
    EXPECT_NE(FirstBitDifference(a.data(), b.data(), 256), -1);
    EXPECT_NE(FirstBitDifference(c.data(), d.data(), 256), -1);
}

struct PassesCase {
    long passes;
    double gain;   // at the cutoff the section's response is −j·q: |H| = q
    double phase;  // radians
};

class ZpfPasses : public ::testing::TestWithParam<PassesCase> {};

TEST_P(ZpfPasses, ResponseAtTheCutoff)
{
    // A sine exactly at the cutoff, 20 samples per cycle; gain and phase by
    // correlation over the 50 whole cycles in the middle, where the run-in
    // (pole radius ≈ 0.73) has long decayed. Coefficient and recurrence
    // roundings stay near 1e-6 for this well-damped section: bounds 2e-5 on
    // the gain, 1e-4 rad on the phase.
    const PassesCase &c = GetParam();
    const float q = 0.5f;
    const size_t n = 2000;
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = (float)std::sin(2 * kPi * (double)i / 20.0);
    const std::vector<float> y = Filtered(x, 2205.0f, q, 44100.0f, c.passes);
    double s = 0, co = 0;
    for (size_t i = 500; i < 1500; ++i) {
        s += y[i] * std::sin(2 * kPi * (double)i / 20.0);
        co += y[i] * std::cos(2 * kPi * (double)i / 20.0);
    }
    EXPECT_NEAR(2 * std::hypot(s, co) / 1000.0, c.gain, 2e-5);
    EXPECT_NEAR(std::atan2(co, s), c.phase, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Passes, ZpfPasses,
    ::testing::Values(PassesCase{0, 0.5, -kPi / 2},    // causal: −j·q
                      PassesCase{1, 0.25, 0.0},        // |H|², zero phase
                      PassesCase{2, 0.0625, 0.0},      // |H|⁴, zero phase
                      PassesCase{3, 0.015625, 0.0}));

TEST(Zpf, NegativePassesAndEmptyInputLeaveDataUnchanged)
{
    const std::vector<float> in = Noise(64);
    for (long passes : {-1L, -7L, LONG_MIN}) {
        const std::vector<float> out = Filtered(in, 1000.0f, 0.7f, 44100.0f, passes);
        EXPECT_EQ(FirstBitDifference(out.data(), in.data(), 64), -1) << "passes " << passes;
    }
    std::vector<float> data = in;
    zpf_lp(data.data(), 0, 1000.0f, 0.7f, 44100.0f, 1);
    zpf_lp(data.data(), -3, 1000.0f, 0.7f, 44100.0f, 1);
    zpf_lp(nullptr, 0, 1000.0f, 0.7f, 44100.0f, 1);
    EXPECT_EQ(FirstBitDifference(data.data(), in.data(), 64), -1);
}

TEST(Zpf, WorkBufferBeyondTheAddressSpaceLeavesDataUnchanged)
{
    // 3n floats cannot be sized: the call must neither overflow nor touch data.
    std::vector<float> data = {1.0f, 2.0f, 3.0f, 4.0f};
    zpf_lp(data.data(), LONG_MAX, 1000.0f, 0.7f, 44100.0f, 1);
    EXPECT_EQ(data, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
}

TEST(Zpf, ImpulseResponseIsSymmetricForwardBackwardAndCausalForwardOnly)
{
    const size_t n = 1025, centre = 512;
    std::vector<float> impulse(n, 0.0f);
    impulse[centre] = 1.0f;
    for (long passes : {1L, 2L}) {
        const std::vector<float> y = Filtered(impulse, 2000.0f, 0.7071f, 44100.0f, passes);
        const float peak = y[centre];
        // Forward and backward runs round differently: each tap carries a few
        // float roundings of the peak's size (≈ 1e-7 relative): bound 1e-6 · peak.
        for (size_t k = 1; k < centre; ++k) {
            ASSERT_NEAR(y[centre + k], y[centre - k], 1e-6f * peak) << "passes " << passes << " lag " << k;
            ASSERT_LT(y[centre + k], peak);
        }
    }
    const std::vector<float> causal = Filtered(impulse, 2000.0f, 0.7071f, 44100.0f, 0);
    for (size_t i = 0; i < centre; ++i) ASSERT_EQ(causal[i], 0.0f) << "sample " << i;
    EXPECT_GT(causal[centre + 1], causal[centre]);  // delayed peak
}

// ---- the buffered form ----

// zpf_lp as a reference: every pass over all 3n elements of n zeros, data,
// n zeros.
std::vector<float> ReferenceZpf(const std::vector<float> &x, float cutoff, float q, float rate, long passes)
{
    const long n = (long)x.size();
    const ZpfBiquad f = zpf_design(cutoff, q, rate);
    std::vector<float> work(3 * x.size(), 0.0f);
    std::copy(x.begin(), x.end(), work.begin() + n);
    if (passes == 0) zpf_biquad_pass(f, work.data(), 3 * n, 1);
    for (long p = 0; p < passes; ++p) {
        zpf_biquad_pass(f, work.data(), 3 * n, 1);
        zpf_biquad_pass(f, work.data(), 3 * n, -1);
    }
    return std::vector<float>(work.begin() + n, work.begin() + 2 * n);
}

// The buffered form into a work buffer of exactly 3n floats that starts
// full of NaNs (its contents on entry must not matter), followed by
// sentinels that it must leave alone.
std::vector<float> Buffered(std::vector<float> x, float cutoff, float q, float rate, long passes)
{
    const size_t n = x.size();
    const float sentinel = 12345.0f;
    std::vector<float> work(3 * n + 4, std::nanf(""));
    std::fill(work.begin() + (long)(3 * n), work.end(), sentinel);
    zpf_lp(x.data(), (long)n, cutoff, q, rate, passes, work.data());
    for (size_t i = 3 * n; i < work.size(); ++i) EXPECT_EQ(work[i], sentinel) << "wrote past 3n at " << i;
    return x;
}

TEST_P(ZpfVectors, BufferedFormMatchesAllBits)
{
    const ZpfCase &c = GetParam();
    const std::vector<float> expected = LoadF32(c.file);
    ASSERT_EQ(expected.size(), 2048u);
    const std::vector<float> out = Buffered(LoadF32("zpf_in.f32"), c.cutoff, c.q, c.rate, c.passes);
    ASSERT_EQ(out.size(), 2048u);
    EXPECT_EQ(FirstBitDifference(out.data(), expected.data(), 2048), -1);
}

struct BufferedCase {
    float cutoff, q, rate;
    const char *use;
};

// The engine's three calls, the cutoff limits, a negative q (k < 0 for
// cutoffs near a quarter of the rate: negative b coefficients), and q = 0,
// whose a2 is NaN, so that the zero run-in cannot be skipped.
const BufferedCase kBufferedCases[] = {
    {2000.0f, 0.25f, 44100.0f, "envelope smoothing"},
    {1000.0f, 1.0f, 44100.0f, "ratio smoothing"},
    {800.0f, 0.5f, 44100.0f, "autocorrelation low-pass"},
    {800.0f, 0.5f, 96000.0f, "autocorrelation low-pass at 96 kHz"},
    {30000.0f, 0.7f, 44100.0f, "cutoff held at 22040"},
    {5.0f, 0.7f, 44100.0f, "cutoff held at 10"},
    {12000.0f, -0.2f, 48000.0f, "negative q"},
    {1000.0f, 0.0f, 44100.0f, "q 0: a2 is NaN"},
};

class ZpfBuffered : public ::testing::TestWithParam<std::tuple<BufferedCase, long, size_t>> {};

TEST_P(ZpfBuffered, MatchesFullPassesAndTheAllocatingForm)
{
    const BufferedCase &c = std::get<0>(GetParam());
    const long passes = std::get<1>(GetParam());
    const size_t n = std::get<2>(GetParam());
    const std::vector<float> in = Noise(n);
    const std::vector<float> reference = ReferenceZpf(in, c.cutoff, c.q, c.rate, passes);
    const std::vector<float> buffered = Buffered(in, c.cutoff, c.q, c.rate, passes);
    const std::vector<float> allocating = Filtered(in, c.cutoff, c.q, c.rate, passes);
    EXPECT_EQ(FirstBitDifference(buffered.data(), reference.data(), (long)n), -1);
    EXPECT_EQ(FirstBitDifference(allocating.data(), reference.data(), (long)n), -1);
}

INSTANTIATE_TEST_SUITE_P(Designs, ZpfBuffered,
    ::testing::Combine(::testing::ValuesIn(kBufferedCases), ::testing::Values(-1L, 0L, 1L, 2L, 3L),
                       ::testing::Values<size_t>(1, 2, 3, 17, 1024, 2048)),
    [](const ::testing::TestParamInfo<std::tuple<BufferedCase, long, size_t>> &info) {
        std::string use = std::get<0>(info.param).use;
        for (char &ch : use)
            if (!std::isalnum((unsigned char)ch)) ch = '_';
        const long passes = std::get<1>(info.param);
        return use + "_passes" + (passes < 0 ? "Minus1" : std::to_string(passes)) + "_n" +
               std::to_string(std::get<2>(info.param));
    });

TEST(ZpfBuffered, ZeroRunInIsSkippedExactlyWhenItStaysZero)
{
    // Guards the table above: the engine's designs skip the run-in, the NaN
    // design runs it (and its output is NaN throughout).
    for (const BufferedCase &c : kBufferedCases) {
        const bool finite = c.q != 0.0f;
        EXPECT_EQ(zpf_zero_run_stays_zero(zpf_design(c.cutoff, c.q, c.rate)), finite) << c.use;
    }
    const std::vector<float> out = Buffered(Noise(8), 1000.0f, 0.0f, 44100.0f, 1);
    for (float v : out) EXPECT_TRUE(std::isnan(v));
}

TEST(ZpfBuffered, NegativePassesAndEmptyInputLeaveDataAndWorkUnchanged)
{
    const std::vector<float> in = Noise(16);
    std::vector<float> data = in;
    std::vector<float> work(48, 7.0f);
    for (long passes : {-1L, LONG_MIN}) zpf_lp(data.data(), 16, 1000.0f, 0.7f, 44100.0f, passes, work.data());
    zpf_lp(data.data(), 0, 1000.0f, 0.7f, 44100.0f, 1, work.data());
    zpf_lp(nullptr, 0, 1000.0f, 0.7f, 44100.0f, 1, nullptr);
    EXPECT_EQ(FirstBitDifference(data.data(), in.data(), 16), -1);
    for (float v : work) EXPECT_EQ(v, 7.0f);
}

TEST(FastSin, ValuesOfTheParabola)
{
    const float halfPi = 1.5707964f, pi = 3.1415927f;
    EXPECT_EQ(Bits(fast_sin(0.0f)), Bits(0.0f));
    // The two products round separately before they cancel: the result is
    // within one unit of the larger product (2 at π/2: 2^-22; 4 at π: 2^-21).
    EXPECT_NEAR(fast_sin(halfPi), 1.0f, std::ldexp(1.0f, -22));
    EXPECT_NEAR(fast_sin(-halfPi), -1.0f, std::ldexp(1.0f, -22));
    EXPECT_NEAR(fast_sin(pi), 0.0f, std::ldexp(1.0f, -21));
    EXPECT_NEAR(fast_sin(-pi), 0.0f, std::ldexp(1.0f, -21));
    // 4/6 − 4/36 = 5/9 at π/6.
    EXPECT_NEAR(fast_sin(0.52359878f), 5.0f / 9.0f, 1e-6f);
    // Odd, and within 0.0561 of sin on [−π, π] (the parabola's own maximum error is 0.05601).
    for (int i = -2000; i <= 2000; ++i) {
        const float x = pi * (float)i / 2000.0f;
        ASSERT_EQ(fast_sin(-x), -fast_sin(x)) << "x " << x;
        ASSERT_NEAR(fast_sin(x), std::sin((double)x), 0.0561) << "x " << x;
    }
}

}  // namespace
