// FourierTransform and its kernels: bit-exact vectors, accuracy against a
// double-precision DFT, the Forward/InverseLowerHalf contract, table set-up.
#include "fft/FourierTransform.h"
#include "fft/fft_kernels.h"
#include "fft/fft_split.h"
#include "simd/simd_level.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

// Normwise error bound of a radix-2 transform in single precision:
// ||X̂ − X||₂ / ||X||₂ ≤ log2 N · η / (1 − log2 N · η), η = μ + γ₄(√2 + μ),
// γ₄ = 4u / (1 − 4u), u = 2^−24, with μ the error of one twiddle factor:
// each table entry (and 0.70710677) is rounded once, so |ŵ − w| ≤ u.
// η ≈ 6.66u ≈ 4.0e−7, that is about 7.6e−6 for N = 2^19.
double TransformErrorBound(int log2Size)
{
    const double u = std::ldexp(1.0, -24);
    const double mu = u;
    const double gamma4 = 4 * u / (1 - 4 * u);
    const double eta = mu + gamma4 * (std::sqrt(2.0) + mu);
    return log2Size * eta / (1 - log2Size * eta);
}

int Log2(int n)
{
    int p = 0;
    while ((1 << p) < n) ++p;
    return p;
}

std::vector<float> RandomSignal(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(2 * n);
    for (float &v : x) v = dist(rng);
    return x;
}

std::vector<Complex> ToComplex(const float *x, int n)
{
    std::vector<Complex> c(n);
    for (int k = 0; k < n; ++k) c[k] = Complex(x[2 * k], x[2 * k + 1]);
    return c;
}

// Direct DFT in double over the exact roots e^{2πim/N} (index jk mod N).
class DirectDft {
public:
    explicit DirectDft(long n) : roots(n)
    {
        for (long m = 0; m < n; ++m) {
            const double angle = 2 * kPi * (double)m / (double)n;
            roots[m] = Complex(std::cos(angle), std::sin(angle));
        }
    }

    // Bin k of Σ x_j e^{sign·2πijk/N} (sign −1 forward, +1 inverse, unscaled).
    Complex Bin(const std::vector<Complex> &x, long k, int sign) const
    {
        const long n = (long)roots.size();
        Complex sum = 0;
        for (long j = 0; j < n; ++j) {
            const Complex w = roots[(j * k) % n];
            sum += x[j] * (sign < 0 ? std::conj(w) : w);
        }
        return sum;
    }

    std::vector<Complex> All(const std::vector<Complex> &x, int sign) const
    {
        std::vector<Complex> out(x.size());
        for (long k = 0; k < (long)x.size(); ++k) out[k] = Bin(x, k, sign);
        return out;
    }

private:
    std::vector<Complex> roots;
};

// ||a − b||₂ / ||b||₂ with a in interleaved floats.
double RelativeError(const float *a, const std::vector<Complex> &b)
{
    double err = 0, ref = 0;
    for (size_t k = 0; k < b.size(); ++k) {
        err += std::norm(Complex(a[2 * k], a[2 * k + 1]) - b[k]);
        ref += std::norm(b[k]);
    }
    return std::sqrt(err / ref);
}

// A float signal whose spectrum is random in bins 0 .. N/2 − 1 and zero
// above, up to the rounding of the signal to float.
std::vector<float> LowerHalfSignal(int n, unsigned seed)
{
    std::vector<float> spectrum = RandomSignal(n, seed);
    std::vector<Complex> s = ToComplex(spectrum.data(), n);
    for (int k = n / 2; k < n; ++k) s[k] = 0;
    std::vector<Complex> x = ReferenceFft(s, +1);
    std::vector<float> out(2 * n);
    for (int j = 0; j < n; ++j) {
        out[2 * j] = (float)(x[j].real() / n);
        out[2 * j + 1] = (float)(x[j].imag() / n);
    }
    return out;
}

std::string VectorName(int n, const char *what)
{
    return "fft_" + std::to_string(n) + "_" + what + ".f32";
}

// ---------------------------------------------------------------------------
// Bit-exact vectors: the stage grouping, butterfly arithmetic, twiddles and
// the place of the 1/N factor fix every bit. Sizes 8, 16 and 32 are the three
// prologues (r = 2, 0, 1); 4096 has a radix-8 pass wider than one twiddle
// block.

class FftVectors : public ::testing::TestWithParam<int> {};

TEST_P(FftVectors, ForwardAndInverseLowerHalfMatchAllBits)
{
    const int n = GetParam();
    const std::vector<float> in = LoadF32(VectorName(n, "in"));
    const std::vector<float> forward = LoadF32(VectorName(n, "forward"));
    const std::vector<float> inverse = LoadF32(VectorName(n, "inverse_lower_half"));
    ASSERT_EQ(in.size(), 2u * n);
    ASSERT_EQ(forward.size(), 2u * n);
    ASSERT_EQ(inverse.size(), 2u * n);

    FourierTransform fft(n);
    std::vector<float> data = in;
    fft.Forward(data.data(), n);
    EXPECT_EQ(FirstBitDifference(data.data(), forward.data(), 2 * n), -1);

    data = forward;
    fft.InverseLowerHalf(data.data(), n);
    EXPECT_EQ(FirstBitDifference(data.data(), inverse.data(), 2 * n), -1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftVectors, ::testing::Values(8, 16, 32, 64, 1024, 4096));

// ---------------------------------------------------------------------------
// Accuracy against the exact DFT, both directions, normwise bound above.

class FftAccuracy : public ::testing::TestWithParam<int> {};

TEST_P(FftAccuracy, ForwardAndInverseWithinRoundingOfTheDft)
{
    const int n = GetParam();
    const int p = Log2(n);
    const std::vector<float> x = RandomSignal(n, 100 + p);
    const std::vector<Complex> xc = ToComplex(x.data(), n);
    FourierTransform fft(n);
    fft.Setup(n);

    const DirectDft dft(n);
    std::vector<float> data = x;
    cfft_forward(data.data(), p, 1, fft.table);
    EXPECT_LT(RelativeError(data.data(), dft.All(xc, -1)), TransformErrorBound(p));

    // Full spectrum through the inverse kernel: (1/N) Σ X_k e^{+2πijk/N}.
    data = x;
    cfft_inverse(data.data(), p, 1, fft.table);
    std::vector<Complex> expected = dft.All(xc, +1);
    for (Complex &v : expected) v /= n;
    EXPECT_LT(RelativeError(data.data(), expected), TransformErrorBound(p));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftAccuracy, ::testing::Values(8, 16, 32, 64, 1024, 4096));

// The largest size against a double FFT over all bins, and against the
// direct sum on a sample of bins (which also checks the double reference).
TEST(FftAccuracy, LargestSize)
{
    const int n = 1 << 19;
    const int p = 19;
    const std::vector<float> x = RandomSignal(n, 7);
    const std::vector<Complex> xc = ToComplex(x.data(), n);
    const std::vector<Complex> reference = ReferenceFft(xc, -1);
    const double bound = TransformErrorBound(p);

    FourierTransform fft(n);
    std::vector<float> data = x;
    fft.Forward(data.data(), n);
    EXPECT_LT(RelativeError(data.data(), reference), bound);

    // Per bin, |X̂_k − X_k| ≤ ||X̂ − X||₂ ≤ bound · ||X||₂ = bound · √N · ||x||₂.
    double signalNorm = 0;
    for (float v : x) signalNorm += (double)v * v;
    const double binBound = bound * std::sqrt((double)n * signalNorm);
    const DirectDft dft(n);
    for (long k : {0L, 1L, 2L, 3L, 4095L, 65536L, 131071L, 262143L, 262144L, 262145L, 400000L, 524287L}) {
        const Complex exact = dft.Bin(xc, k, -1);
        EXPECT_LT(std::abs(reference[k] - exact), 1e-9 * binBound) << "bin " << k;
        EXPECT_LT(std::abs(Complex(data[2 * k], data[2 * k + 1]) - exact), binBound) << "bin " << k;
    }

    std::vector<Complex> expected = ReferenceFft(xc, +1);
    for (Complex &v : expected) v /= n;
    data = x;
    cfft_inverse(data.data(), p, 1, fft.table);
    EXPECT_LT(RelativeError(data.data(), expected), bound);
}

// Every size, bit for bit: N · inverse(x)_k equals forward(x)_{N−k}. The
// quadrant rule gives the forward twiddle of index N/2 − m as minus the
// conjugate of that of m, so the inverse repeats the forward's arithmetic
// with negated products; 1/N is a power of two and scales exactly. (Only
// the 6e-17 sine at angle 0 breaks the symmetry, and it is lost in the
// rounding of random data.)
TEST(FftAccuracy, InverseIsTheForwardWithBinsReversedAtEverySize)
{
    for (int p = 3; p <= 19; ++p) {
        const int n = 1 << p;
        FourierTransform fft(0);
        fft.Setup(n);
        const std::vector<float> x = RandomSignal(n, 50 + p);
        std::vector<float> forward = x, inverse = x;
        cfft_forward(forward.data(), p, 1, fft.table);
        cfft_inverse(inverse.data(), p, 1, fft.table);
        std::vector<float> reversed(2 * n);
        for (int k = 0; k < n; ++k) {
            reversed[2 * k] = forward[2 * ((n - k) % n)] / (float)n;
            reversed[2 * k + 1] = forward[2 * ((n - k) % n) + 1] / (float)n;
        }
        EXPECT_EQ(FirstBitDifference(inverse.data(), reversed.data(), 2 * n), -1) << "N = " << n;
    }
}

// ---------------------------------------------------------------------------
// The Forward / InverseLowerHalf contract.

class FftContract : public ::testing::TestWithParam<int> {};

// A signal with an empty upper half spectrum comes back. Bound: both
// transforms (2 · TransformErrorBound), plus the upper half spectrum that
// rounding the signal to float leaves and InverseLowerHalf drops (≤ u·||x||).
TEST_P(FftContract, RoundTripOfALowerHalfSignal)
{
    const int n = GetParam();
    const int p = Log2(n);
    const std::vector<float> x = LowerHalfSignal(n, 30 + p);
    FourierTransform fft(n);
    std::vector<float> data = x;
    fft.Forward(data.data(), n);
    fft.InverseLowerHalf(data.data(), n);
    const double bound = 2 * TransformErrorBound(p) + std::ldexp(1.0, -24);
    EXPECT_LT(RelativeError(data.data(), ToComplex(x.data(), n)), bound);
}

// x_0 = 1 gives exactly 1 + 0i in every bin (only additions of zeros); x_1 = 1
// gives e^{−2πik/N}, each bin through log2 N twiddle products (error ≤ η each).
TEST_P(FftContract, Impulses)
{
    const int n = GetParam();
    const int p = Log2(n);
    FourierTransform fft(n);

    std::vector<float> data(2 * n, 0.0f);
    data[0] = 1.0f;
    fft.Forward(data.data(), n);
    for (int k = 0; k < n; ++k) {
        ASSERT_EQ(data[2 * k], 1.0f) << "bin " << k;
        ASSERT_EQ(data[2 * k + 1], 0.0f) << "bin " << k;
    }

    std::fill(data.begin(), data.end(), 0.0f);
    data[2] = 1.0f;
    fft.Forward(data.data(), n);
    const double tolerance = TransformErrorBound(p);
    double worst = 0;
    for (int k = 0; k < n; ++k) {
        const double angle = 2 * kPi * k / n;
        worst = std::max(worst, std::abs(Complex(data[2 * k], data[2 * k + 1]) -
                                         Complex(std::cos(angle), -std::sin(angle))));
    }
    EXPECT_LT(worst, tolerance);

    // Twiddles come from the table also at angle 0 (sin = T[N/4], about
    // 6e-17, not 0): visible in bin 0 once there is a radix-8 pass (N ≥ 16).
    EXPECT_EQ(Bits(data[1]), Bits(n == 8 ? 0.0f : -fft.table[n / 4]));
}

// With the DC bin halved, InverseLowerHalf of a real signal's spectrum is half
// its analytic signal: (x_j + i·H(x)_j) / 2; the Nyquist part is lost. The
// test signal: DC, three tones (cos → sin under H) and a Nyquist term.
TEST_P(FftContract, InverseLowerHalfGivesHalfTheAnalyticSignal)
{
    const int n = GetParam();
    const int p = Log2(n);
    const double dc = 0.3, nyquist = 0.2;
    const struct { int bin; double amplitude, phase; } tones[] = {
        {1, 0.5, 0.1}, {n / 4 - 1, 0.7, -1.2}, {n / 2 - 1, 0.4, 2.5}};

    std::vector<float> data(2 * n);
    std::vector<Complex> expected(n);
    for (int j = 0; j < n; ++j) {
        double re = dc + nyquist * (j % 2 ? -1 : 1);
        Complex half = dc / 2;
        for (const auto &t : tones) {
            const double angle = 2 * kPi * (double)((long)t.bin * j % n) / n + t.phase;
            re += t.amplitude * std::cos(angle);
            half += 0.5 * t.amplitude * Complex(std::cos(angle), std::sin(angle));
        }
        data[2 * j] = (float)re;
        data[2 * j + 1] = 0.0f;
        expected[j] = half;
    }

    FourierTransform fft(n);
    fft.Forward(data.data(), n);
    data[0] *= 0.5f;
    data[1] *= 0.5f;
    fft.InverseLowerHalf(data.data(), n);
    // Two transforms, plus the float rounding of the signal (≤ u · |x|).
    EXPECT_LT(RelativeError(data.data(), expected), 2 * TransformErrorBound(p) + 4 * std::ldexp(1.0, -24));
}

// Neither transform touches a float outside its 2N.
TEST_P(FftContract, FloatsOutsideTheBufferUntouched)
{
    const int n = GetParam();
    const int guard = 16;
    const float sentinel = -12345.678f;
    std::vector<float> buffer(guard + 2 * n + guard, sentinel);
    const std::vector<float> x = RandomSignal(n, 5);
    std::copy(x.begin(), x.end(), buffer.begin() + guard);

    FourierTransform fft(n);
    fft.Forward(buffer.data() + guard, n);
    fft.InverseLowerHalf(buffer.data() + guard, n);
    for (int i = 0; i < guard; ++i) {
        ASSERT_EQ(Bits(buffer[i]), Bits(sentinel)) << "before, " << i;
        ASSERT_EQ(Bits(buffer[guard + 2 * n + i]), Bits(sentinel)) << "after, " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftContract, ::testing::Values(8, 16, 32, 64, 1024, 4096, 1 << 19));

// count transforms on consecutive blocks; nothing for count ≤ 0.
TEST(FftKernels, CountTransformsConsecutiveBlocks)
{
    const int n = 32;
    FourierTransform fft(n);
    fft.Setup(n);
    const std::vector<float> a = RandomSignal(n, 1), b = RandomSignal(n, 2);
    std::vector<float> single = a, pair(4 * n + 1, 7.0f);
    std::copy(a.begin(), a.end(), pair.begin());
    std::copy(b.begin(), b.end(), pair.begin() + 2 * n);
    cfft_forward(single.data(), 5, 1, fft.table);
    cfft_forward(pair.data(), 5, 2, fft.table);
    EXPECT_EQ(FirstBitDifference(pair.data(), single.data(), 2 * n), -1);
    std::vector<float> second = b;
    cfft_forward(second.data(), 5, 1, fft.table);
    EXPECT_EQ(FirstBitDifference(pair.data() + 2 * n, second.data(), 2 * n), -1);
    EXPECT_EQ(pair[4 * n], 7.0f);

    std::vector<float> untouched = a;
    cfft_forward(untouched.data(), 5, 0, fft.table);
    cfft_inverse(untouched.data(), 5, -1, fft.table);
    EXPECT_EQ(FirstBitDifference(untouched.data(), a.data(), 2 * n), -1);
}

// The vectorised radix-8 passes compute the same products and sums as the
// one-butterfly kernels: all bits agree at every size, both directions.
TEST(FftKernels, VectorisedPassesMatchScalarKernels)
{
    for (long p = 3; p <= 19; ++p) {
        const int n = 1 << p;
        FourierTransform fft(n);
        fft.Setup(n);
        const std::vector<float> x = RandomSignal(n, 300 + (unsigned)p);
        std::vector<float> fast = x, plain = x;
        cfft_forward(fast.data(), p, 1, fft.table);
        cfft_forward_scalar(plain.data(), p, 1, fft.table);
        ASSERT_EQ(FirstBitDifference(fast.data(), plain.data(), 2 * n), -1) << "forward " << n;
        cfft_inverse(fast.data(), p, 1, fft.table);
        cfft_inverse_scalar(plain.data(), p, 1, fft.table);
        ASSERT_EQ(FirstBitDifference(fast.data(), plain.data(), 2 * n), -1) << "inverse " << n;
    }
}

// ---------------------------------------------------------------------------
// The split-layout kernels and the dispatched transforms against the scalar
// twins, all bits.

// Random floats among which +0, −0, subnormals and values of 1e30: the
// magnitude of a point at most doubles per stage (|a ± b·w| ≤ |a| + |b|),
// so even 2^19 points stay below 2^19 · √2 · 1e30 ≈ 7.4e35, far from
// overflow; every result is finite and its bits well defined.
std::vector<float> AwkwardSignal(long points, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> x(2 * (size_t)points);
    for (float &v : x) {
        switch (rng() % 8) {
        case 0: v = 0.0f; break;
        case 1: v = -0.0f; break;
        case 2: v = unit(rng) * std::numeric_limits<float>::min(); break;
        case 3: v = unit(rng) * 1e30f; break;
        default: v = unit(rng); break;
        }
    }
    return x;
}

enum class Kernel { kDispatched, kFreeFunctions, kSplitScalar, kSplitSse2, kSplitAvx2 };

const char *KernelName(Kernel k)
{
    switch (k) {
    case Kernel::kDispatched: return "Dispatched";
    case Kernel::kFreeFunctions: return "FreeFunctions";
    case Kernel::kSplitScalar: return "SplitScalar";
    case Kernel::kSplitSse2: return "SplitSse2";
    case Kernel::kSplitAvx2: return "SplitAvx2";
    }
    return "";
}

// The split kernel of `k`, or null (with the reason) when this build or
// processor lacks it.
SplitTransformKernel SplitKernelOf(Kernel k, std::string *missing)
{
    if (k == Kernel::kSplitScalar) return split_transform_scalar;
    if (k == Kernel::kSplitSse2) {
#if TRALVO_HAVE_SSE2
        return split_transform_sse2;
#else
        *missing = "SSE2 kernel not compiled";
        return nullptr;
#endif
    }
#if TRALVO_HAVE_AVX2
    if (simd_level() == SimdLevel::kAvx2) return split_transform_avx2;
    *missing = "processor without AVX2";
#else
    *missing = "AVX2 kernel not compiled";
#endif
    return nullptr;
}

SimdLevel LevelOf(Kernel k)
{
    if (k == Kernel::kSplitAvx2) return SimdLevel::kAvx2;
    if (k == Kernel::kSplitSse2) return SimdLevel::kSse2;
    return SimdLevel::kScalar;
}

// A split kernel with its own twiddles and a work buffer full of NaN, so
// that nothing left there from an earlier call can matter.
struct SplitRunner {
    SplitRunner(long log2Size, SplitTransformKernel k)
        : kernel(k), twiddles((size_t)stage_twiddle_floats(log2Size)),
          work((size_t)split_work_floats(log2Size), std::numeric_limits<float>::quiet_NaN())
    {
        transform.Setup(1 << log2Size);
        fill_stage_twiddles(twiddles.data(), log2Size, transform.table);
        plan.log2Size = log2Size;
        plan.twiddles = twiddles.data();
        plan.work = work.data();
    }
    void Run(float *data, bool inverse, const TransformRange &range) { kernel(data, plan, inverse, range); }

    FourierTransform transform{0};
    SplitTransformKernel kernel;
    std::vector<float> twiddles, work;
    SplitPlan plan;
};

struct KernelCase {
    Kernel kernel;
    long log2Size;
};

void PrintTo(const KernelCase &c, std::ostream *os)
{
    *os << KernelName(c.kernel) << " at " << (1L << c.log2Size) << " points";
}

std::string KernelCaseName(const ::testing::TestParamInfo<KernelCase> &info)
{
    return std::string(KernelName(info.param.kernel)) + "_" + std::to_string(1L << info.param.log2Size);
}

std::vector<KernelCase> AllKernelsAndSizes()
{
    std::vector<KernelCase> cases;
    for (Kernel k : {Kernel::kDispatched, Kernel::kFreeFunctions, Kernel::kSplitScalar, Kernel::kSplitSse2,
                     Kernel::kSplitAvx2})
        for (long p = 3; p <= 19; ++p) cases.push_back({k, p});
    return cases;
}

class FftKernelBits : public ::testing::TestWithParam<KernelCase> {};

// Forward, then inverse of the forward's result: the kernel under test and
// the scalar twin see the same inputs and give the same bits.
TEST_P(FftKernelBits, ForwardAndInverseMatchTheScalarTwins)
{
    const long p = GetParam().log2Size;
    const int n = 1 << p;
    const Kernel kernel = GetParam().kernel;
    std::string missing;
    SplitTransformKernel split = nullptr;
    if (kernel != Kernel::kDispatched && kernel != Kernel::kFreeFunctions) {
        split = SplitKernelOf(kernel, &missing);
        if (split == nullptr) GTEST_SKIP() << missing;
        if (p < split_min_log2_size(LevelOf(kernel))) GTEST_SKIP() << "below the kernel's smallest size";
    }
    FourierTransform fft(n);
    fft.Setup(n);
    const TransformRange whole = {0, n, 0, n};
    SplitRunner runner(p, split != nullptr ? split : split_transform_scalar);

    const std::vector<float> x = AwkwardSignal(n, 1000 + (unsigned)p);
    std::vector<float> fast = x, plain = x;
    if (kernel == Kernel::kDispatched)
        fft.Forward(fast.data(), n);
    else if (kernel == Kernel::kFreeFunctions)
        cfft_forward(fast.data(), p, 1, fft.table);
    else
        runner.Run(fast.data(), false, whole);
    cfft_forward_scalar(plain.data(), p, 1, fft.table);
    ASSERT_EQ(FirstBitDifference(fast.data(), plain.data(), 2 * n), -1) << "forward";

    // The dispatched inverse is InverseLowerHalf: the scalar twin gets the
    // spectrum with its upper half cleared.
    if (kernel == Kernel::kDispatched) {
        fft.InverseLowerHalf(fast.data(), n);
        std::fill(plain.begin() + n, plain.end(), 0.0f);
    } else if (kernel == Kernel::kFreeFunctions) {
        cfft_inverse(fast.data(), p, 1, fft.table);
    } else {
        runner.Run(fast.data(), true, whole);
    }
    cfft_inverse_scalar(plain.data(), p, 1, fft.table);
    ASSERT_EQ(FirstBitDifference(fast.data(), plain.data(), 2 * n), -1) << "inverse";

    // And the inverse of awkward data itself, not of a spectrum.
    std::vector<float> direct = x, reference = x;
    if (kernel == Kernel::kDispatched) {
        fft.InverseLowerHalf(direct.data(), n);
        std::fill(reference.begin() + n, reference.end(), 0.0f);
    } else if (kernel == Kernel::kFreeFunctions) {
        cfft_inverse(direct.data(), p, 1, fft.table);
    } else {
        runner.Run(direct.data(), true, whole);
    }
    cfft_inverse_scalar(reference.data(), p, 1, fft.table);
    ASSERT_EQ(FirstBitDifference(direct.data(), reference.data(), 2 * n), -1) << "inverse of the signal";
}

INSTANTIATE_TEST_SUITE_P(Kernels, FftKernelBits, ::testing::ValuesIn(AllKernelsAndSizes()), KernelCaseName);

// Stage twiddles: the cosine and sine of stage S at position k are the
// table entries the scalar kernels read for the angle 2πk/(2S).
TEST(FftStageTwiddles, ReadFromTheTableByQuadrant)
{
    const long p = 6;
    const long n = 1L << p;
    FourierTransform fft(0);
    fft.Setup((int)n);
    std::vector<float> twiddles((size_t)stage_twiddle_floats(p), -5.0f);
    fill_stage_twiddles(twiddles.data(), p, fft.table);
    const float *t = fft.table;
    // Span 32, k = 0: c = T[0] = 1, s = T[16], the tiny cosine of π/2.
    EXPECT_EQ(Bits(twiddles[2 * 30 + 0]), Bits(1.0f));
    EXPECT_EQ(Bits(twiddles[2 * 30 + 32]), Bits(t[16]));
    EXPECT_GT(twiddles[2 * 30 + 32], 0.0f);
    // Span 32, k = 20: m = 20 > N/4, so c = −T[32 − 20], s = T[20 − 16].
    EXPECT_EQ(Bits(twiddles[2 * 30 + 20]), Bits(-t[12]));
    EXPECT_EQ(Bits(twiddles[2 * 30 + 32 + 20]), Bits(t[4]));
    // Span 2, k = 1: m = N/4: c = T[16], s = T[0].
    EXPECT_EQ(Bits(twiddles[1]), Bits(t[16]));
    EXPECT_EQ(Bits(twiddles[2 + 1]), Bits(t[0]));
    for (float v : twiddles) ASSERT_NE(v, -5.0f);
}

// ---------------------------------------------------------------------------
// Pruned transforms: inputs outside [inBegin, inEnd) count as +0 and are not
// read (NaN is stored there), outputs inside [outBegin, outEnd) have the bits
// of the whole scalar transform of the same input.

struct PrunedCase {
    const char *name;
    long log2Size;
    TransformRange range;
};

const PrunedCase kPrunedCases[] = {
    {"Whole", 6, {0, 64, 0, 64}},
    {"Size8", 3, {1, 5, 2, 7}},
    {"Size16", 4, {0, 16, 3, 4}},
    {"Size32", 5, {7, 9, 0, 32}},
    {"NarrowBinsOfAWholeFrame", 12, {0, 4096, 0, 27}},
    {"BinsOfAShortFrame", 12, {0, 1024, 235, 2048}},
    {"FrameFromANarrowBand", 12, {26, 120, 0, 4096}},
    {"ShortFrameFromAWideBand", 12, {805, 2048, 0, 512}},
    {"UnalignedEdges", 11, {3, 2041, 7, 1999}},
    {"OutputsAcrossAPassBoundary", 9, {0, 512, 60, 70}},
    {"OnePointOneBin", 10, {1023, 1024, 513, 514}},
    {"NoInput", 8, {5, 5, 0, 256}},
    {"LargestSize", 19, {1000, 3000, 77000, 77100}},
};

enum class Fill { kAwkward, kPositiveZero, kNegativeZero };

struct PrunedParam {
    Kernel kernel;
    PrunedCase c;
    Fill fill;
};

void PrintTo(const PrunedParam &p, std::ostream *os)
{
    const TransformRange &r = p.c.range;
    *os << KernelName(p.kernel) << " at " << (1L << p.c.log2Size) << " points, inputs [" << r.inBegin << ", "
        << r.inEnd << "), outputs [" << r.outBegin << ", " << r.outEnd << ")";
}

std::string PrunedName(const ::testing::TestParamInfo<PrunedParam> &info)
{
    static const char *fills[] = {"Awkward", "PositiveZeros", "NegativeZeros"};
    return std::string(KernelName(info.param.kernel)) + "_" + info.param.c.name + "_" +
           fills[(int)info.param.fill];
}

std::vector<PrunedParam> PrunedParams()
{
    std::vector<PrunedParam> params;
    for (Kernel k : {Kernel::kSplitScalar, Kernel::kSplitSse2, Kernel::kSplitAvx2})
        for (const PrunedCase &c : kPrunedCases)
            for (Fill f : {Fill::kAwkward, Fill::kPositiveZero, Fill::kNegativeZero}) params.push_back({k, c, f});
    return params;
}

class FftPruned : public ::testing::TestWithParam<PrunedParam> {};

TEST_P(FftPruned, NeededOutputsHaveTheBitsOfTheWholeTransform)
{
    const PrunedParam &param = GetParam();
    const long p = param.c.log2Size;
    const long n = 1L << p;
    const TransformRange &range = param.c.range;
    std::string missing;
    const SplitTransformKernel kernel = SplitKernelOf(param.kernel, &missing);
    if (kernel == nullptr) GTEST_SKIP() << missing;
    if (p < split_min_log2_size(LevelOf(param.kernel))) GTEST_SKIP() << "below the kernel's smallest size";

    const std::vector<float> values = AwkwardSignal(n, 77 + (unsigned)p);
    std::vector<float> input(2 * n, std::numeric_limits<float>::quiet_NaN()), reference(2 * n, 0.0f);
    for (long k = range.inBegin; k < range.inEnd; ++k) {
        for (long part = 0; part < 2; ++part) {
            float v = values[2 * k + part];
            if (param.fill == Fill::kPositiveZero) v = 0.0f;
            if (param.fill == Fill::kNegativeZero) v = -0.0f;
            input[2 * k + part] = reference[2 * k + part] = v;
        }
    }
    SplitRunner runner(p, kernel);
    for (bool inverse : {false, true}) {
        std::vector<float> pruned = input, whole = reference;
        runner.Run(pruned.data(), inverse, range);
        if (inverse)
            cfft_inverse_scalar(whole.data(), p, 1, runner.transform.table);
        else
            cfft_forward_scalar(whole.data(), p, 1, runner.transform.table);
        const long count = 2 * (range.outEnd - range.outBegin);
        EXPECT_EQ(FirstBitDifference(pruned.data() + 2 * range.outBegin, whole.data() + 2 * range.outBegin, count),
                  -1)
            << (inverse ? "inverse" : "forward");
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FftPruned, ::testing::ValuesIn(PrunedParams()), PrunedName);

// FourierTransform's pruned calls: the forward reads no point from
// inputEnd on, the inverse no bin outside its range; with `pruning` off
// they are Forward (on the cleared tail) and InverseLowerHalf.
TEST(FftPrunedCalls, MatchForwardAndInverseLowerHalf)
{
    const int n = 4096;
    const long length = 2048, first = 100, end = 300;
    for (bool pruning : {true, false}) {
        SCOPED_TRACE(pruning ? "pruning" : "whole transforms");
        FourierTransform fft(0);
        fft.pruning = pruning;
        std::vector<float> frame = AwkwardSignal(n, 5);
        std::fill(frame.begin() + 2 * length, frame.end(), std::numeric_limits<float>::quiet_NaN());
        std::vector<float> full(frame.begin(), frame.begin() + 2 * length);
        full.resize(2 * n, 0.0f);
        fft.ForwardPruned(frame.data(), n, length, first, end);
        fft.Forward(full.data(), n);
        EXPECT_EQ(FirstBitDifference(frame.data() + 2 * first, full.data() + 2 * first, 2 * (end - first)), -1);

        std::vector<float> band(2 * n, pruning ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
        std::vector<float> lower(2 * n, 0.0f);
        for (long k = 2 * first; k < 2 * end; ++k) band[k] = lower[k] = full[k];
        fft.InversePruned(band.data(), n, first, end, length);
        fft.InverseLowerHalf(lower.data(), n);
        EXPECT_EQ(FirstBitDifference(band.data(), lower.data(), 2 * length), -1);
    }
}

// ---------------------------------------------------------------------------
// Table set-up.

TEST(FftTable, BuiltByTheFirstForwardAndOnlyOnASizeChange)
{
    FourierTransform fft(1024);  // the argument is ignored
    EXPECT_EQ(fft.size, 0);
    EXPECT_EQ(fft.log2Size, 0);
    EXPECT_EQ(fft.table, nullptr);

    std::vector<float> data = RandomSignal(64, 3);
    fft.Forward(data.data(), 64);
    ASSERT_NE(fft.table, nullptr);
    EXPECT_EQ(fft.size, 64);
    EXPECT_EQ(fft.log2Size, 6);

    // Storage holds N floats, only N/4 + 1 are written: a mark beyond them
    // survives as long as the table is not rebuilt.
    const float *table = fft.table;
    fft.table[40] = 99.0f;
    fft.Forward(data.data(), 64);
    fft.Setup(64);
    EXPECT_EQ(fft.table, table);
    EXPECT_EQ(fft.table[40], 99.0f);

    // A new size rebuilds, and InverseLowerHalf then works at that size.
    const std::vector<float> x = LowerHalfSignal(128, 4);
    data = x;
    fft.Forward(data.data(), 128);
    EXPECT_EQ(fft.size, 128);
    EXPECT_EQ(fft.log2Size, 7);
    for (int k = 0; k <= 32; ++k)
        ASSERT_EQ(Bits(fft.table[k]), Bits((float)std::cos((double)k * 6.283185307179586 * (1.0 / 128))));
    fft.InverseLowerHalf(data.data(), 128);
    EXPECT_LT(RelativeError(data.data(), ToComplex(x.data(), 128)),
              2 * TransformErrorBound(7) + std::ldexp(1.0, -24));
}

TEST(FftTable, SetupBeforeForward)
{
    FourierTransform fft(0);
    fft.Setup(4096);
    EXPECT_EQ(fft.size, 4096);
    EXPECT_EQ(fft.log2Size, 12);
    ASSERT_NE(fft.table, nullptr);
    EXPECT_EQ(fft.table[0], 1.0f);
}

// Sizes the transform does not support leave the object and the data as
// they are (no table fits them); InverseLowerHalf at a size other than the
// set-up one does nothing.
TEST(FftTable, UnsupportedSizesChangeNothing)
{
    FourierTransform fft(0);
    std::vector<float> data = RandomSignal(128, 9);
    const std::vector<float> original = data;
    for (int size : {0, -8, 4, 12, 100}) {
        fft.Forward(data.data(), size);
        fft.InverseLowerHalf(data.data(), size);
    }
    fft.Setup(1 << 20);
    EXPECT_EQ(fft.size, 0);
    EXPECT_EQ(fft.table, nullptr);
    EXPECT_EQ(FirstBitDifference(data.data(), original.data(), 256), -1);

    fft.Forward(data.data(), 16);
    const float *table = fft.table;
    const std::vector<float> spectrum = data;
    fft.Forward(data.data(), 100);
    fft.InverseLowerHalf(data.data(), 32);
    EXPECT_EQ(FirstBitDifference(data.data(), spectrum.data(), 256), -1);
    EXPECT_EQ(fft.size, 16);
    EXPECT_EQ(fft.table, table);
}

// cos_table_init: log2 size = ⌊ln size / ln 2 + 0.5⌋ always recorded; the
// table is filled only for 2^3 .. 2^19.
TEST(FftTable, CosTableInit)
{
    const struct { long size, log2Size, result; } cases[] = {
        {8, 3, 0}, {16, 4, 0}, {4096, 12, 0}, {524288, 19, 0},
        {4, 2, 1}, {1048576, 20, 1}, {6, 3, 1}, {12, 4, 1}, {100, 7, 1}, {1, 0, 1}, {3, 2, 1}, {0, 0, 1},
    };
    for (const auto &c : cases) {
        const float sentinel = -3.0f;
        std::vector<float> table(c.size + 1, sentinel);
        long log2Size = -1;
        EXPECT_EQ(cos_table_init(&log2Size, c.size, table.data()), c.result) << c.size;
        EXPECT_EQ(log2Size, c.log2Size) << c.size;
        const long written = c.result == 0 ? c.size / 4 + 1 : 0;
        for (long k = 0; k < written; ++k)
            ASSERT_EQ(Bits(table[k]), Bits((float)std::cos((double)k * 6.283185307179586 * (1.0 / c.size))))
                << c.size << " entry " << k;
        for (long k = written; k < (long)table.size(); ++k)
            ASSERT_EQ(Bits(table[k]), Bits(sentinel)) << c.size << " entry " << k;
        if (c.result == 0) {
            EXPECT_EQ(table[0], 1.0f);
            // cos of the rounded angle π/2, not zero
            EXPECT_GT(table[c.size / 4], 6.0e-17f);
            EXPECT_LT(table[c.size / 4], 6.2e-17f);
        }
    }
}

}  // namespace
