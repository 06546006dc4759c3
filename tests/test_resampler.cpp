// Resampler: bit-exact vectors, the Kaiser design, branch behaviour at simple
// ratios, frequency and block-split properties, priming and Reset.
#include "resample/Resampler.h"
#include "resample/resample_kernels.h"
#include "simd/simd_level.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTaps = 24;
constexpr int kCentreTap = 12;
constexpr long kPrimed = 13;  // output positions dropped after construction or Reset
const float kSentinel = std::nanf("");

// The object carries a 48 kB table: keep it off the stack.
std::unique_ptr<Resampler> MakeResampler()
{
    return std::make_unique<Resampler>();
}

const float *Branch(const Resampler &r, int phase)
{
    return r.coefficients + phase * Resampler::kMaxTaps;
}

// One Resample call after Init(a, b); returns exactly the produced outputs and
// checks that nothing was written past them.
std::vector<float> Block(Resampler &r, const float *in, long count, long double a, long double b)
{
    r.Init(a, b);
    std::vector<float> out((size_t)(count / (a / b)) + 8, kSentinel);
    long produced = -1;
    r.Resample(in, out.data(), count, &produced);
    EXPECT_GE(produced, 0);
    EXPECT_LE(produced, (long)std::ceil((double)(count / (a / b))) + 1);
    for (size_t i = (size_t)produced; i < out.size(); ++i)
        EXPECT_TRUE(std::isnan(out[i])) << "write past the produced outputs at " << i;
    out.resize((size_t)produced);
    return out;
}

std::vector<float> RandomSignal(long n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x((size_t)n);
    for (float &v : x) v = dist(rng);
    return x;
}

std::vector<float> Sine(long n, double cyclesPerSample)
{
    std::vector<float> x((size_t)n);
    for (long i = 0; i < n; ++i) x[(size_t)i] = (float)std::sin(2 * kPi * cyclesPerSample * (double)i);
    return x;
}

// Bound on |output − in[j − 12]| at branch 0 for |x| ≤ 1: the 23 off-centre
// taps (each within 1e-7 of 0) plus the rounding of a 24-term float sum of
// magnitude ≤ 1 + 23e-7 (24 · 2^-24 ≈ 1.4e-6).
double BranchZeroBound(const Resampler &r)
{
    double off = 0;
    for (int t = 0; t < kTaps; ++t)
        if (t != kCentreTap) off += std::fabs((double)Branch(r, 0)[t]);
    return off + 24 * std::ldexp(1.0, -24) * (1 + off);
}

// ---- bit-exact vectors ----

struct VectorCase {
    const char *file;
    long double ratio;
    long counts[4];
};

class ResamplerVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(ResamplerVectors, MatchAllBits)
{
    const VectorCase &c = GetParam();
    const std::vector<float> in = LoadF32("resampler_in.f32");
    const std::vector<float> expected = LoadF32(c.file);
    ASSERT_EQ(in.size(), 2736u);
    auto r = MakeResampler();
    std::vector<float> all;
    for (int block = 0; block < 4; ++block) {
        std::vector<float> out = Block(*r, in.data() + 684 * block, 684, 684.0L, 684.0L / c.ratio);
        EXPECT_EQ((long)out.size(), c.counts[block]) << "block " << block;
        all.insert(all.end(), out.begin(), out.end());
    }
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_EQ(FirstBitDifference(all.data(), expected.data(), (long)all.size()), -1);
}

INSTANTIATE_TEST_SUITE_P(Ratios, ResamplerVectors,
    ::testing::Values(VectorCase{"resampler_ratio1.5_out.f32", 1.5L, {443, 456, 456, 456}},
                      VectorCase{"resampler_ratio0.5_out.f32", 0.5L, {1355, 1368, 1368, 1368}},
                      VectorCase{"resampler_ratio3_out.f32", 3.0L, {215, 228, 228, 228}}));

// ---- design ----

TEST(ResamplerDesign, FixedDesignValuesAndTableShape)
{
    float beta = 0;
    EXPECT_EQ(Resampler::KaiserDesign(60.0f, 0.0003f, &beta), 12071);
    EXPECT_EQ(beta, 5.652158f);

    auto r = MakeResampler();
    EXPECT_EQ(r->filterLength, -1);
    EXPECT_EQ(r->Init(1, 1), 0);
    EXPECT_EQ(r->filterLength, 12071);
    EXPECT_EQ(r->tapsPerPhase, kTaps);
    EXPECT_EQ(r->phaseCount, 500);

    // Branch 0 is a unit impulse at the centre tap, the rest whole-sample zeros.
    for (int t = 0; t < kTaps; ++t) {
        if (t == kCentreTap) EXPECT_EQ(Branch(*r, 0)[t], 1.0f);
        else EXPECT_LE(std::fabs(Branch(*r, 0)[t]), 1e-7f) << "tap " << t;
    }
    // Every branch passes DC with the design's ripple, and the unused columns stay 0.
    for (int p = 0; p < 500; ++p) {
        double sum = 0;
        for (int t = 0; t < kTaps; ++t) sum += Branch(*r, p)[t];
        EXPECT_GE(sum, 0.99952) << "branch " << p;
        EXPECT_LE(sum, 1.0) << "branch " << p;
        for (int t = kTaps; t < Resampler::kMaxTaps; ++t) ASSERT_EQ(Branch(*r, p)[t], 0.0f);
    }
    // Half-sample branch: sinc(1/2) = 2/π ≈ 0.6366 times the window ≈ 0.9956.
    EXPECT_NEAR(Branch(*r, 250)[11], 0.6338f, 5e-5f);
    EXPECT_NEAR(Branch(*r, 250)[12], 0.6338f, 5e-5f);
    // Mirror image: branch p tap t is branch 500 − p tap 23 − t.
    for (int p = 1; p < 500; ++p)
        for (int t = 0; t < kTaps; ++t)
            ASSERT_EQ(Bits(Branch(*r, p)[t]), Bits(Branch(*r, 500 - p)[kTaps - 1 - t])) << p << "," << t;
    for (int t = 0; t < kTaps; ++t)
        EXPECT_EQ(Bits(Branch(*r, 250)[t]), Bits(Branch(*r, 250)[kTaps - 1 - t]));
}

TEST(ResamplerDesign, ObjectHoldsTheFixedDesignsTableOnly)
{
    // 500 branches of the 24 taps in use, the delay line and a few fields.
    EXPECT_EQ(Resampler::kMaxTaps, kTaps);
    EXPECT_LT(sizeof(Resampler), 500 * kTaps * sizeof(float) + 256);
}

TEST(ResamplerDesign, LaterInitKeepsTheTable)
{
    auto r = MakeResampler();
    r->Init(1, 1);
    std::vector<float> table(r->coefficients, r->coefficients + 500 * Resampler::kMaxTaps);
    r->coefficients[0] = 42.0f;  // a rebuild would overwrite this
    r->Init(7, 3);
    EXPECT_EQ(r->coefficients[0], 42.0f);
    EXPECT_EQ(r->filterLength, 12071);
    EXPECT_EQ(r->ratio, 7.0L / 3.0L);
    r->coefficients[0] = table[0];
    EXPECT_EQ(FirstBitDifference(r->coefficients, table.data(), (long)table.size()), -1);
}

struct KaiserCase {
    float attenuation;
    float transition;
    double beta;
    long length;
};

class KaiserDesignTable : public ::testing::TestWithParam<KaiserCase> {};

// beta by the three regions of the formula; length = 2·⌊(A − 8)/(28.72·Δ)⌋ + 1.
TEST_P(KaiserDesignTable, BetaAndLength)
{
    const KaiserCase &c = GetParam();
    float beta = -1;
    EXPECT_EQ(Resampler::KaiserDesign(c.attenuation, c.transition, &beta), c.length);
    EXPECT_NEAR(beta, c.beta, 1e-6 * (1 + c.beta));
}

INSTANTIATE_TEST_SUITE_P(Regions, KaiserDesignTable,
    ::testing::Values(KaiserCase{60.0f, 0.0003f, 0.1102 * 51.29, 12071},
                      KaiserCase{50.0f, 0.01f, 0.1102 * 41.29, 2 * 146 + 1},  // 42/0.2872 = 146.24
                      KaiserCase{40.0f, 0.01f, 0.5842 * 3.2471432 + 0.07886 * 19, 2 * 111 + 1},  // 19^0.4 = 3.2471432
                      KaiserCase{21.0f, 0.1f, 0.0, 2 * 4 + 1},   // 13/2.872 = 4.53
                      KaiserCase{20.0f, 0.1f, 0.0, 2 * 4 + 1}));  // 12/2.872 = 4.18

TEST(ResamplerDesign, BesselI0MatchesTheSeries)
{
    // Reference: the same series in double, to convergence. The float result
    // stops at a relative term of 1e-7 and carries about one rounding per
    // term (≤ 20 terms at x = 6): bound 1e-7 + 20 · 2^-24 ≈ 1.3e-6 relative.
    for (float x : {0.0f, 0.5f, 1.0f, 2.5f, 5.652158f, -3.0f}) {
        double sum = 1, term = 1;
        for (int k = 2; k < 200; k += 2) {
            term = term * ((double)x * x) / ((double)k * k);
            sum += term;
        }
        EXPECT_NEAR(Resampler::BesselI0(x), sum, 1.3e-6 * sum) << "x " << x;
    }
    EXPECT_EQ(Resampler::BesselI0(0.0f), 1.0f);
}

// ---- simple ratios ----

TEST(ResamplerRatio, OneIsADelayOfTwelveSamples)
{
    const long n = 300;
    const std::vector<float> in = RandomSignal(3 * n, 1);
    auto r = MakeResampler();
    std::vector<float> out;
    for (int block = 0; block < 3; ++block) {
        std::vector<float> o = Block(*r, in.data() + n * block, n, n, n);
        EXPECT_EQ((long)o.size(), block == 0 ? n - kPrimed : n) << "block " << block;
        out.insert(out.end(), o.begin(), o.end());
    }
    // Output i is input i + 1: position of input i + 13, 12 samples behind.
    const double bound = BranchZeroBound(*r);
    EXPECT_LT(bound, 4e-6);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], in[i + 1], bound) << "output " << i;
}

TEST(ResamplerRatio, TwoTakesEverySecondSampleAtBranchZero)
{
    const long n = 400;
    const std::vector<float> in = RandomSignal(2 * n, 2);
    auto r = MakeResampler();
    std::vector<float> out = Block(*r, in.data(), n, n, n / 2);
    std::vector<float> more = Block(*r, in.data() + n, n, n, n / 2);
    EXPECT_EQ((long)out.size(), n / 2 - kPrimed);
    EXPECT_EQ((long)more.size(), n / 2);
    out.insert(out.end(), more.begin(), more.end());
    // Positions fall on even inputs j; the first kept one is j = 26, standing for in[14].
    const double bound = BranchZeroBound(*r);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], in[14 + 2 * i], bound) << "output " << i;
}

TEST(ResamplerRatio, HalfAlternatesBranchZeroAndBranch250)
{
    // A sine at 0.02 cycles per sample lies deep in the pass band: the half-sample
    // outputs interpolate it within the design's ripple (60 dB, 1e-3) plus the
    // DC shortfall of branch 250 (≤ 4.8e-4): bound 2e-3.
    const long n = 500;
    const double f = 0.02;
    const std::vector<float> in = Sine(2 * n, f);
    auto r = MakeResampler();
    std::vector<float> out = Block(*r, in.data(), n, n, 2 * n);
    std::vector<float> more = Block(*r, in.data() + n, n, n, 2 * n);
    EXPECT_EQ((long)out.size(), 2 * n - kPrimed);
    EXPECT_EQ((long)more.size(), 2 * n);
    out.insert(out.end(), more.begin(), more.end());
    // 13 dropped positions: output 0 is branch 250 of input 6, that is time 6 − 12 + 0.5.
    const double bound = BranchZeroBound(*r);
    for (size_t i = 0; i < out.size(); ++i) {
        const double time = -5.5 + 0.5 * (double)i;
        if (i % 2 == 1) {
            const float earlier = time >= 0 ? in[(size_t)time] : 0.0f;  // the delay line starts at 0
            ASSERT_NEAR(out[i], earlier, bound) << "output " << i;
        } else if (time >= 12) {  // the full 24-tap support lies inside the signal
            ASSERT_NEAR(out[i], std::sin(2 * kPi * f * time), 2e-3) << "output " << i;
        }
    }
}

// ---- properties ----

// Frequency from the first and last upward zero crossings (linear interpolation).
double MeasureCyclesPerSample(const std::vector<float> &x, size_t from)
{
    double first = -1, last = -1;
    long cycles = -1;
    for (size_t i = from; i + 1 < x.size(); ++i) {
        if (x[i] < 0 && x[i + 1] >= 0) {
            const double t = (double)i + x[i] / ((double)x[i] - x[i + 1]);
            if (first < 0) first = t;
            last = t;
            ++cycles;
        }
    }
    return cycles > 0 ? (double)cycles / (last - first) : 0;
}

// Amplitude of a sine of known frequency by correlation over whole cycles.
double MeasureAmplitude(const std::vector<float> &x, size_t from, double cyclesPerSample)
{
    const double cycles = std::floor((double)(x.size() - from) * cyclesPerSample);
    const size_t n = (size_t)std::lround(cycles / cyclesPerSample);
    double s = 0, c = 0;
    for (size_t i = 0; i < n && from + i < x.size(); ++i) {
        const double phase = 2 * kPi * cyclesPerSample * (double)i;
        s += x[from + i] * std::sin(phase);
        c += x[from + i] * std::cos(phase);
    }
    return 2 * std::hypot(s, c) / (double)n;
}

class ResamplerSine : public ::testing::TestWithParam<double> {};

TEST_P(ResamplerSine, KeepsTheFrequencyRatioAndLevel)
{
    // 0.04 cycles per input sample, in blocks of 512 as the engine would pass them.
    const double ratio = GetParam();
    const double f = 0.04;
    const long n = 512, blocks = 8;
    const std::vector<float> in = Sine(n * blocks, f);
    auto r = MakeResampler();
    std::vector<float> out;
    for (long b = 0; b < blocks; ++b) {
        std::vector<float> o = Block(*r, in.data() + n * b, n, n, (long double)n / ratio);
        out.insert(out.end(), o.begin(), o.end());
    }
    // Length: count / ratio outputs per block, one more or less through rounding.
    EXPECT_NEAR((double)out.size(), (double)(n * blocks) / ratio - kPrimed, 2);
    // Zero crossings located within ~0.01 output sample (ripple 1e-3 over a slope
    // ≥ 2π · 0.0133 per sample, plus the curvature of linear interpolation) over a
    // span ≥ 1300 samples: relative error ≤ 2 · 0.01 / 1300 ≈ 1.5e-5; bound 1e-4.
    const double measured = MeasureCyclesPerSample(out, 32);
    EXPECT_NEAR(measured / (f * ratio), 1.0, 1e-4);
    // Pass-band level within the 60 dB ripple (1e-3) and the branches' DC shortfall
    // (≤ 4.8e-4), measured over whole cycles but for at most half a sample of
    // leakage (0.5 / N ≤ 4e-4 for N ≥ 1300): bound 2e-3.
    EXPECT_NEAR(MeasureAmplitude(out, 32, f * ratio), 1.0, 2e-3);
}

INSTANTIATE_TEST_SUITE_P(Ratios, ResamplerSine, ::testing::Values(1.5, 0.5, 3.0, 0.8, 1.37));

class ResamplerSplit : public ::testing::TestWithParam<double> {};

TEST_P(ResamplerSplit, BlockBoundaryIsInvisible)
{
    // One Init before each block, as the engine calls it, with a ratio whose
    // quotient is the same for every block length.
    const double ratio = GetParam();
    const std::vector<float> in = RandomSignal(1000, 3);
    auto whole = MakeResampler();
    whole->Init(1, 1);
    std::vector<float> a = Block(*whole, in.data(), 1000, ratio, 1);
    for (long first : {500L, 333L, 1L}) {
        auto split = MakeResampler();
        std::vector<float> b = Block(*split, in.data(), first, ratio, 1);
        std::vector<float> c = Block(*split, in.data() + first, 1000 - first, ratio, 1);
        b.insert(b.end(), c.begin(), c.end());
        ASSERT_EQ(a.size(), b.size()) << "split at " << first;
        EXPECT_EQ(FirstBitDifference(a.data(), b.data(), (long)a.size()), -1) << "split at " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, ResamplerSplit, ::testing::Values(1.5, 0.5, 1.37, 0.1, 10.0));

TEST(ResamplerReset, DropsThirteenAgainAndKeepsTheDelayLine)
{
    const long n = 256;
    const long double ratio = 1.37L;
    const std::vector<float> in = RandomSignal(2 * n, 4);
    auto reset = MakeResampler();
    auto kept = MakeResampler();
    Block(*reset, in.data(), n, ratio, 1);
    Block(*kept, in.data(), n, ratio, 1);
    const long double position = reset->position;
    reset->Reset();
    EXPECT_EQ(reset->primingCounter, 0u);
    EXPECT_EQ(reset->position, position);
    EXPECT_EQ(reset->ratio, ratio);

    std::vector<float> afterReset = Block(*reset, in.data() + n, n, ratio, 1);
    std::vector<float> continued = Block(*kept, in.data() + n, n, ratio, 1);
    ASSERT_EQ(afterReset.size() + kPrimed, continued.size());
    // Same positions, same delay line: the continuing stream minus its first 13.
    EXPECT_EQ(FirstBitDifference(afterReset.data(), continued.data() + kPrimed, (long)afterReset.size()), -1);

    // A fresh object sees zeros in its delay line, so its early outputs differ.
    auto fresh = MakeResampler();
    fresh->Init(1, 1);
    fresh->position = position;
    std::vector<float> fromZeros = Block(*fresh, in.data() + n, n, ratio, 1);
    ASSERT_EQ(fromZeros.size(), afterReset.size());
    EXPECT_NE(FirstBitDifference(fromZeros.data(), afterReset.data(), 1), -1);
    EXPECT_EQ(FirstBitDifference(fromZeros.data() + 20, afterReset.data() + 20, (long)afterReset.size() - 20), -1);
}

TEST(ResamplerEdge, CountZeroChangesNothing)
{
    const std::vector<float> in = RandomSignal(100, 5);
    auto r = MakeResampler();
    Block(*r, in.data(), 100, 1.5L, 1);
    const long double position = r->position;
    const uint64_t priming = r->primingCounter;
    std::vector<float> delay(r->delayLine, r->delayLine + Resampler::kMaxTaps);

    for (long count : {0L, -5L}) {
        float out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
        long produced = 99;
        r->Resample(in.data(), out, count, &produced);
        EXPECT_EQ(produced, 0);
        for (float v : out) EXPECT_TRUE(std::isnan(v));
        EXPECT_EQ(r->position, position);
        EXPECT_EQ(r->primingCounter, priming);
        EXPECT_EQ(FirstBitDifference(r->delayLine, delay.data(), Resampler::kMaxTaps), -1);
    }
}

TEST(ResamplerKernels, FilterAndPushFollowTheTapOrder)
{
    // Taps chosen so each delay entry's weight is recognisable.
    float taps[4] = {1.0f, 10.0f, 100.0f, 1000.0f};
    float delay[3] = {1.0f, 2.0f, 3.0f};  // oldest first
    // d[0]·c[3] + d[1]·c[2] + d[2]·c[1] + x·c[0]
    EXPECT_EQ(Resampler::FilterSample(4.0f, taps, 4, delay), 1000.0f + 200.0f + 30.0f + 4.0f);
    Resampler::PushSample(4.0f, 4, delay);
    EXPECT_EQ(delay[0], 2.0f);
    EXPECT_EQ(delay[1], 3.0f);
    EXPECT_EQ(delay[2], 4.0f);
    float shortDelay[2] = {7.0f, 8.0f};
    Resampler::PushSample(5.0f, 2, shortDelay);
    EXPECT_EQ(shortDelay[0], 5.0f);
    EXPECT_EQ(shortDelay[1], 8.0f);
}

// ---- the batched path against the one-at-a-time loop ----

struct Level {
    const char *name;
    SimdLevel level;
};

// The plain kernel and every vector kernel that this build compiled and this
// processor runs.
std::vector<Level> Levels()
{
    std::vector<Level> levels = {{"scalar", SimdLevel::kScalar}};
    if (TRALVO_HAVE_SSE2 && simd_level() >= SimdLevel::kSse2) levels.push_back({"sse2", SimdLevel::kSse2});
    if (TRALVO_HAVE_AVX2 && simd_level() >= SimdLevel::kAvx2) levels.push_back({"avx2", SimdLevel::kAvx2});
    return levels;
}

// Windows of 24 samples and branches of a designed table: random picks, and
// runs of eight with one branch over successive windows (the ratio-1 shape).
TEST(ResamplerKernels, EveryFilterVariantMatchesFilterSample)
{
    auto r = MakeResampler();
    r->Init(1, 1);
    const std::vector<float> input = RandomSignal(4000, 6);
    std::mt19937 rng(7);
    std::vector<const float *> windows, branches;
    for (int run = 0; run < 40; ++run) {
        const bool oneBranch = run % 3 == 0;
        const size_t start = rng() % 3900;
        const float *branch = Branch(*r, (int)(rng() % 500));
        for (int o = 0; o < 8; ++o) {
            windows.push_back(input.data() + (oneBranch ? start + (size_t)o : rng() % 3900));
            branches.push_back(oneBranch ? branch : Branch(*r, (int)(rng() % 500)));
        }
    }
    std::vector<float> expected(windows.size());
    for (size_t o = 0; o < windows.size(); ++o)
        expected[o] = Resampler::FilterSample(windows[o][kTaps - 1], branches[o], kTaps, windows[o]);
    for (const Level &l : Levels()) {
        const FilterOutputs filter = filter_outputs_for(l.level);
        // Counts that leave every remainder, and offsets that split the runs.
        for (size_t offset : {0u, 1u, 5u}) {
            for (size_t count : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 300u}) {
                std::vector<float> out(count + 1, kSentinel);
                filter(windows.data() + offset, branches.data() + offset, (int64_t)count, out.data());
                EXPECT_EQ(FirstBitDifference(out.data(), expected.data() + offset, (long)count), -1)
                    << l.name << " offset " << offset << " count " << count;
                EXPECT_TRUE(std::isnan(out[count])) << l.name << ": wrote past the outputs";
            }
        }
    }
}

// Noise whose level changes from block to block (silence included), so
// that an output summed in another order differs in its low bits.
void FillBlock(std::vector<float> &block, uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    const float level = seed % 17 == 0 ? 0.0f : std::ldexp(1.0f, (int)(seed % 13) - 6);
    for (float &v : block) {
        seed = seed * 1664525u + 1013904223u;
        v = level * (float)((double)(seed >> 8) / 8388608.0 - 1.0);
    }
}

bool SameExtended(long double a, long double b)
{
    return std::memcmp(&a, &b, 10) == 0;  // the 64-bit significand and the sign and exponent
}

struct StreamCase {
    const char *name;
    long double pitches[4];  // the ratio of each block cycles through these
    double seconds;          // of input at 44.1 kHz
};

// Block lengths as the engine passes them (683, 684, 1024) and odd ones,
// shorter than the delay line included.
constexpr long kBlockLengths[] = {684, 683, 684, 1024, 1, 683, 22, 23, 24, 684, 4096, 97, 684, 683, 2, 1023, 3000};

void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

class ResamplerStream : public ::testing::TestWithParam<StreamCase> {};

// Minutes of input through ResampleScalar and through Resample with each
// kernel, each object calling Init before every block as the engine does;
// after every block the produced counts, all output bits, position,
// primingCounter and the delay line agree.
TEST_P(ResamplerStream, BatchedMatchesScalarLoopForMinutes)
{
    const StreamCase &c = GetParam();
    const std::vector<Level> levels = Levels();
    auto reference = MakeResampler();
    std::vector<std::unique_ptr<Resampler>> fast;
    for (const Level &l : levels) fast.push_back(std::make_unique<Resampler>(l.level));
    const long total = (long)(c.seconds * 44100.0);
    std::vector<float> block, expected, out;
    uint32_t seed = 2024u;
    long done = 0;
    for (size_t k = 0; done < total; ++k) {
        const long length = kBlockLengths[k % (sizeof kBlockLengths / sizeof kBlockLengths[0])];
        const long double pitch = c.pitches[k % 4];
        block.resize((size_t)length);
        FillBlock(block, seed);
        const size_t room = (size_t)std::ceil((double)length / (double)pitch) + 2;
        expected.assign(room, kSentinel);
        long produced = -1;
        reference->Init((long double)length, (long double)length / pitch);
        reference->ResampleScalar(block.data(), expected.data(), length, &produced);
        for (size_t i = 0; i < fast.size(); ++i) {
            Resampler &r = *fast[i];
            out.assign(room, kSentinel);
            long count = -1;
            r.Init((long double)length, (long double)length / pitch);
            r.Resample(block.data(), out.data(), length, &count);
            ASSERT_EQ(count, produced) << levels[i].name << " block " << k;
            ASSERT_EQ(FirstBitDifference(out.data(), expected.data(), (long)room), -1)
                << levels[i].name << " block " << k;
            ASSERT_TRUE(SameExtended(r.position, reference->position)) << levels[i].name << " block " << k;
            ASSERT_EQ(r.primingCounter, reference->primingCounter) << levels[i].name << " block " << k;
            ASSERT_EQ(FirstBitDifference(r.delayLine, reference->delayLine, Resampler::kMaxTaps), -1)
                << levels[i].name << " block " << k;
        }
        done += length;
    }
}

// Irrational ratios far from simple fractions, the engine's ratio 1 and
// 1.19, the extremes of the pitch range (0.1003 and 9.97 outputs per
// input... as pitch factors), and ratios changing from block to block.
INSTANTIATE_TEST_SUITE_P(Pitches, ResamplerStream,
    ::testing::Values(StreamCase{"InverseRootTwo", {0.70710678118654752440L, 0.70710678118654752440L,
                                                    0.70710678118654752440L, 0.70710678118654752440L}, 180.0},
                      StreamCase{"RootThree", {1.73205080756887729353L, 1.73205080756887729353L,
                                               1.73205080756887729353L, 1.73205080756887729353L}, 180.0},
                      StreamCase{"HalfPi", {1.57079632679489661923L, 1.57079632679489661923L,
                                            1.57079632679489661923L, 1.57079632679489661923L}, 180.0},
                      StreamCase{"One", {1.0L, 1.0L, 1.0L, 1.0L}, 180.0},
                      StreamCase{"OnePointOneNine", {1.19L, 1.19L, 1.19L, 1.19L}, 180.0},
                      StreamCase{"PointOneZeroZeroThree", {0.1003L, 0.1003L, 0.1003L, 0.1003L}, 20.0},
                      StreamCase{"NinePointNineSeven", {9.97L, 9.97L, 9.97L, 9.97L}, 180.0},
                      StreamCase{"Changing", {0.70710678118654752440L, 1.0L, 1.57079632679489661923L, 0.1003L},
                                 60.0},
                      StreamCase{"ChangingNearOne", {1.0L, 1.0000001L, 0.99L, 1.19L}, 180.0}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

// A Reset mid-stream, and positions just below a whole branch whose nearest
// double is that whole number (the branch is the one below).
TEST(ResamplerStream, ResetAndPositionsBelowWholeBranchesMatchTheScalarLoop)
{
    const std::vector<float> in = RandomSignal(3000, 8);
    for (const Level &l : Levels()) {
        auto reference = MakeResampler();
        auto fast = std::make_unique<Resampler>(l.level);
        for (int step = 0; step < 6; ++step) {
            if (step == 2) {
                reference->Reset();
                fast->Reset();
            }
            if (step == 4) reference->position = fast->position = 3.0L - std::ldexp(1.0L, -60);
            if (step == 5) reference->position = fast->position = 500.0L - std::ldexp(1.0L, -54);
            std::vector<float> expected(2000, kSentinel), out(2000, kSentinel);
            long produced = -1, count = -2;
            reference->Init(500, 700);
            fast->Init(500, 700);
            reference->ResampleScalar(in.data() + 500 * step, expected.data(), 500, &produced);
            fast->Resample(in.data() + 500 * step, out.data(), 500, &count);
            ASSERT_EQ(count, produced) << l.name << " step " << step;
            ASSERT_EQ(FirstBitDifference(out.data(), expected.data(), 2000), -1) << l.name << " step " << step;
            ASSERT_TRUE(SameExtended(fast->position, reference->position)) << l.name << " step " << step;
            ASSERT_EQ(FirstBitDifference(fast->delayLine, reference->delayLine, Resampler::kMaxTaps), -1);
        }
    }
}

// ---- The schedule ----

constexpr int64_t kGlideInputs = 1024;

// One block as the engine resamples it: Init to `ratio` and, with `glide`,
// a glide from the ratio in use. Returns the output positions it scheduled
// (kept or dropped by the priming).
int64_t EngineBlock(Resampler &r, const std::vector<float> &in, long double ratio, bool glide)
{
    const long length = (long)in.size();
    const long double previous = r.ratio;
    r.Init((long double)length, (long double)length / ratio);
    if (glide && previous > 0) r.StartGlide(previous, kGlideInputs);
    std::vector<float> out((size_t)length * 10 + 8);  // ratios of 0.1 and more
    const uint64_t before = r.primingCounter;
    long produced = -1;
    r.Resample(in.data(), out.data(), length, &produced);
    return (int64_t)(r.primingCounter - before);
}

struct ScheduleCase {
    long double from, to, again;  // again: a second change after one block of the glide, or 0
    long block;
};

void PrintTo(const ScheduleCase &c, std::ostream *os)
{
    *os << c.from << " -> " << c.to << " -> " << c.again << ", blocks of " << c.block;
}

class ResamplerSchedule : public ::testing::TestWithParam<ScheduleCase> {};

// A schedule taken before a run of blocks predicts, block by block, the
// positions each block then schedules: from a fresh resampler (priming),
// over a glide whose end falls within a block, and over a glide started
// while another runs.
TEST_P(ResamplerSchedule, PredictsTheNextBlocks)
{
    const ScheduleCase &c = GetParam();
    auto r = MakeResampler();
    const std::vector<float> in = RandomSignal(c.block, 11);
    auto predict = [&](long double ratio, bool glide, int blocks, const char *stage) {
        Resampler::Schedule schedule = r->ScheduleFor(ratio, glide, kGlideInputs);
        for (int k = 0; k < blocks; ++k) {
            const int64_t predicted = schedule.Count(c.block);
            ASSERT_EQ(EngineBlock(*r, in, ratio, glide && k == 0), predicted) << stage << ", block " << k;
        }
    };
    predict(c.from, false, 3, "steady");
    if (c.again == 0) {
        predict(c.to, true, 5, "glide");
        return;
    }
    predict(c.to, true, 1, "glide");
    predict(c.again, true, 5, "second glide");
}

INSTANTIATE_TEST_SUITE_P(Ratios, ResamplerSchedule,
                         ::testing::Values(ScheduleCase{10.0L, 0.1L, 0, 341}, ScheduleCase{0.1L, 10.0L, 0, 341},
                                           ScheduleCase{10.0L, 0.5L, 0, 512}, ScheduleCase{1.0L, 1.19L, 0, 1024},
                                           ScheduleCase{0.25L, 4.0L, 0.1L, 683}, ScheduleCase{2.0L, 0.1L, 10.0L, 341},
                                           ScheduleCase{0.7L, 0.7L, 0, 500}));

}  // namespace
