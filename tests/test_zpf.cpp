// zpf_lp and fast_sin: bit-exact vectors, DC gain and edges, the cutoff
// limits, the response of each pass count, zero phase; fast_sin's values.
#include "engine/zpf_lp.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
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
