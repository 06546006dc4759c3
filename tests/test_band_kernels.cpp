// The SSE2 forms of the band kernels against their scalar twins, all bits,
// on ordinary data and on the values where a careless vector form would
// part from the scalar one: zeros of both signs, denormals, infinities,
// NaN, and magnitudes where the nearest integer of a phase wrap saturates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "band/band_kernels.h"
#include "test_util.h"

namespace {

#if TRALVO_HAVE_SSE2

// Deterministic data in [-scale, scale), with every 23rd value replaced by
// a special one.
std::vector<float> Data(long count, uint32_t seed, float scale)
{
    // Literals go in unscaled. The first lands at index 5 and the next every 23 elements, so index
    // 28 holds -0.0 and index 143 NaN; all fifteen have appeared by index 327. Size 4 therefore
    // gets none, size 64 the first three, and sizes from 512 up the full set.
    const float specials[] = {0.0f, -0.0f, 1e-42f, -1e-42f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                              3e9f, -3e9f, 2e10f, -2e10f, 1.0f, -1.0f, 6.2831855f, 3.1415927f};
    std::vector<float> v((size_t)count);
    for (long i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed divided by 2^23 give [0, 2), shifted to [-1, 1). Such a
        // value fits a float exactly, so only the multiplication by scale rounds.
        v[(size_t)i] = (float)((double)(seed >> 8) / 8388608.0 - 1.0) * scale;
        if (i % 23 == 5) v[(size_t)i] = specials[(size_t)(i / 23) % (sizeof specials / sizeof specials[0])];
    }
    return v;
}

// Compares bit patterns because float equality would accept 0.0 against -0.0 and reject a NaN that
// both kernels produced identically. The size assertion returns from this helper before the
// shorter buffer could be overrun, but the calling test carries on.
void ExpectSameBits(const std::vector<float> &a, const std::vector<float> &b, const char *what)
{
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(FirstBitDifference(a.data(), b.data(), (long)a.size()), -1) << what;
}

class BandKernels : public ::testing::TestWithParam<long> {};

TEST_P(BandKernels, WindowSwappedComplex)
{
    const long size = GetParam();
    const std::vector<float> input = Data(size, 1, 2.0f), window = Data(size, 2, 1.0f);
    for (bool flat : {false, true}) {
        // Both buffers start at 7.0, four floats longer than 2 * size, so a stray write by just
        // one kernel shows up as a difference, even past the end.
        std::vector<float> a((size_t)(2 * size + 4), 7.0f), b = a;
        band_window_swapped_complex_scalar(input.data(), window.data(), size, flat, a.data());
        band_window_swapped_complex_sse2(input.data(), window.data(), size, flat, b.data());
        ExpectSameBits(a, b, flat ? "flat" : "plain");
    }
}

TEST_P(BandKernels, MeasureBins)
{
    const long size = GetParam(), n = size / 2;
    const std::vector<float> spectrum = Data(size, 3, 1000.0f);
    std::vector<float> magA((size_t)n), phaseA((size_t)n), smoothA = Data(n, 4, 50.0f);
    // The smoothed values are input as well as output, so the copies must be taken before the
    // scalar call changes smoothA.
    std::vector<float> magB = magA, phaseB = phaseA, smoothB = smoothA;
    const float meanA = band_measure_bins_scalar(spectrum.data(), n, magA.data(), phaseA.data(), smoothA.data());
    const float meanB = band_measure_bins_sse2(spectrum.data(), n, magB.data(), phaseB.data(), smoothB.data());
    ExpectSameBits(magA, magB, "magnitude");
    ExpectSameBits(phaseA, phaseB, "phase");
    ExpectSameBits(smoothA, smoothB, "smoothed");
    // Compared as bits, since the special values in the spectrum may turn the mean into NaN, which
    // never equals itself.
    EXPECT_EQ(Bits(meanA), Bits(meanB));
}

TEST_P(BandKernels, MeasureBinsOnAxes)
{
    // Bins with one part zero (of either sign) or both: the arctangent's
    // special cases, lane by lane.
    const long size = GetParam(), n = size / 2;
    std::vector<float> spectrum((size_t)size);
    const float values[] = {0.0f, -0.0f, 2.5f, -2.5f, 1e-40f};
    for (long k = 0; k < n; ++k) {
        // The real part cycles every bin and the imaginary part every five, so 25 bins cover all
        // pairs: k = 7 gives 2.5 and -0.0. As 25 is odd, each pair also visits all four vector
        // lanes within 100 bins, which sizes from 512 up reach.
        spectrum[(size_t)(2 * k)] = values[k % 5];
        spectrum[(size_t)(2 * k + 1)] = values[(k / 5) % 5];
    }
    std::vector<float> magA((size_t)n), phaseA((size_t)n), smoothA((size_t)n, 1.0f);
    std::vector<float> magB = magA, phaseB = phaseA, smoothB = smoothA;
    band_measure_bins_scalar(spectrum.data(), n, magA.data(), phaseA.data(), smoothA.data());
    band_measure_bins_sse2(spectrum.data(), n, magB.data(), phaseB.data(), smoothB.data());
    ExpectSameBits(phaseA, phaseB, "phase");
    ExpectSameBits(magA, magB, "magnitude");
}

TEST_P(BandKernels, LockBins)
{
    const long size = GetParam();
    // Only the previous values are scaled. Near 5e9 adjacent floats lie 512 apart, far more than a
    // full turn of phase.
    for (float scale : {4.0f, 3000.0f, 5e9f}) {
        const std::vector<float> previous = Data(size, 5, scale);
        const float lock = 1.37f;
        // The cast gives both list elements one type, without which the braced list would not
        // compile.
        for (const float *lockFactor : {(const float *)nullptr, &lock}) {
            // Starts of 1 and 3 keep the range from beginning on a multiple of four. Whole arrays
            // are compared, so elements outside the range count too.
            for (long r0 : {0L, 1L, 3L}) {
                std::vector<float> a = Data(size, 6, 1.0f), b = a;
                band_lock_bins_scalar(previous.data(), r0, size - 1, previous[2], 0.75f, lockFactor, a.data());
                band_lock_bins_sse2(previous.data(), r0, size - 1, previous[2], 0.75f, lockFactor, b.data());
                ExpectSameBits(a, b, lockFactor ? "locked" : "onset");
            }
        }
    }
}

TEST_P(BandKernels, CrossfadeAdd)
{
    const long size = GetParam();
    const std::vector<float> frame = Data(size, 7, 3.0f), window = Data(size, 8, 1.0f);
    for (bool hard : {false, true}) {
        // Rebuilt for each mode because the kernels add into this buffer.
        std::vector<float> a = Data(size, 9, 2.0f), b = a;
        band_crossfade_add_scalar(a.data(), frame.data(), window.data(), size, hard);
        band_crossfade_add_sse2(b.data(), frame.data(), window.data(), size, hard);
        ExpectSameBits(a, b, hard ? "hard start" : "blend");
    }
}

TEST_P(BandKernels, RealPartsSwapped)
{
    const long size = GetParam();
    // The frame is changed in place; the 16 extra floats reveal a write beyond 2 * size made by
    // one kernel alone.
    std::vector<float> a = Data(2 * size + 16, 10, 5.0f), b = a;
    band_real_parts_swapped_scalar(a.data(), size);
    band_real_parts_swapped_sse2(b.data(), size);
    ExpectSameBits(a, b, "frame");
}

TEST_P(BandKernels, WindowAndAccumulate)
{
    const long size = GetParam();
    const std::vector<float> input = Data(size, 11, 2.0f), window = Data(size, 12, 1.0f);
    for (bool flat : {false, true}) {
        std::vector<float> a((size_t)size), b = a;
        band_window_scalar(input.data(), window.data(), size, flat, a.data());
        band_window_sse2(input.data(), window.data(), size, flat, b.data());
        ExpectSameBits(a, b, flat ? "flat window" : "window");
        // Input and output are the same array here, so a kernel that stored an element before
        // loading it would read its own result.
        std::vector<float> inPlaceA = input, inPlaceB = input;
        band_window_scalar(inPlaceA.data(), window.data(), size, flat, inPlaceA.data());
        band_window_sse2(inPlaceB.data(), window.data(), size, flat, inPlaceB.data());
        ExpectSameBits(inPlaceA, inPlaceB, "in place");
    }
    std::vector<float> accA = Data(size, 13, 3.0f), accB = accA;
    band_accumulate_scalar(accA.data(), input.data(), size);
    band_accumulate_sse2(accB.data(), input.data(), size);
    ExpectSameBits(accA, accB, "accumulate");
}

// Sizes must be at least 4, because LockBins reads previous[2]. Size 4 leaves the measuring tests
// only two bins, less than one full vector of floats.
INSTANTIATE_TEST_SUITE_P(Sizes, BandKernels, ::testing::Values(4L, 8L, 16L, 64L, 512L, 1024L, 2048L, 4096L),
                         [](const ::testing::TestParamInfo<long> &info) { return "N" + std::to_string(info.param); });

#else

// Can reuse the suite name because the fixture class of that name exists only in the other branch.
TEST(BandKernels, ScalarBuild)
{
    GTEST_SKIP() << "this build compiles only the scalar kernels";
}

#endif

}  // namespace
