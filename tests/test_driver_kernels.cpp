// The SSE2 forms of the driver's and the band isolation's loops against their scalar twins,
// all bits, on data with zeros of both signs, denormals, infinities and NaN.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/driver_kernels.h"
#include "test_util.h"

namespace {

#if TRALVO_HAVE_SSE2
// Runs each SSE2 kernel and its scalar twin on the same input and compares the outputs as bits, so
// even a changed zero sign or NaN pattern fails. The test parameter is the frame length, and Data
// turns a fixed seed into repeatable input. The window test checks what welch_window writes, and
// the windowed kernels then take that same table as an input.
std::vector<float> Data(long count, uint32_t seed)
{
    const float specials[] = {0.0f, -0.0f, 1e-42f, -1e-42f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                              3e38f, -3e38f};
    std::vector<float> v((size_t)count);
    for (long i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, 0 to 16777215, so the result lies in [-1, 1): 0 gives -1 and
        // 8388608 gives 0. Such values fit a float exactly.
        v[(size_t)i] = (float)((double)(seed >> 8) / 8388608.0 - 1.0);
        // Index 3 takes the first special, index 20 the second, and the nine repeat after 153
        // elements. With 8 values only index 3 is replaced.
        if (i % 17 == 3) v[(size_t)i] = specials[(size_t)(i / 17) % (sizeof specials / sizeof specials[0])];
    }
    return v;
}
#endif

class DriverKernels : public ::testing::TestWithParam<long> {};

// The window of the table is the formula read point by point: 0 at the
// start, 1 at the middle, symmetric around it.
TEST_P(DriverKernels, WelchWindowShape)
{
    const long length = GetParam();
    std::vector<float> w((size_t)length);
    welch_window(length, w.data());
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[(size_t)(length / 2)], 1.0f);
    for (long v = 1; v < length / 2; ++v) EXPECT_EQ(Bits(w[(size_t)v]), Bits(w[(size_t)(length - v)])) << v;
}

#if TRALVO_HAVE_SSE2
TEST_P(DriverKernels, WindowedComplexMatchesTwin)
{
    const long length = GetParam();
    const std::vector<float> x = Data(length, 1);
    std::vector<float> w((size_t)length);
    welch_window(length, w.data());
    for (bool flat : {false, true}) {
        // The 8 floats past the 2 * length results keep their 5.0 in both vectors unless a kernel
        // writes beyond its end, and the comparison covers them too.
        std::vector<float> a((size_t)(2 * length + 8), 5.0f), b = a;
        welch_windowed_complex_scalar(x.data(), w.data(), length, flat, a.data());
        welch_windowed_complex_sse2(x.data(), w.data(), length, flat, b.data());
        EXPECT_EQ(FirstBitDifference(a.data(), b.data(), (long)a.size()), -1) << (flat ? "flat" : "plain");
    }
}

TEST_P(DriverKernels, DoubledRealPartsMatchTwin)
{
    const long length = GetParam();
    const std::vector<float> spectrum = Data(2 * length, 2);
    std::vector<float> a((size_t)length + 4, 5.0f), b = a;
    doubled_real_parts_scalar(spectrum.data(), length, a.data());
    doubled_real_parts_sse2(spectrum.data(), length, b.data());
    EXPECT_EQ(FirstBitDifference(a.data(), b.data(), (long)a.size()), -1);
}

TEST_P(DriverKernels, AddScaledMatchesTwin)
{
    const long length = GetParam() + 3;  // a tail after the vectors
    const std::vector<float> src = Data(length, 3);
    // Both kernels add in place, so b has to be copied before either one runs.
    std::vector<float> a = Data(length, 4), b = a;
    add_scaled_scalar(a.data(), src.data(), length, 0.58f, 1.0f / 6.0f);
    add_scaled_sse2(b.data(), src.data(), length, 0.58f, 1.0f / 6.0f);
    EXPECT_EQ(FirstBitDifference(a.data(), b.data(), length), -1);
}
#endif

INSTANTIATE_TEST_SUITE_P(Lengths, DriverKernels, ::testing::Values(8L, 512L, 1024L, 2048L, 4096L),
                         [](const ::testing::TestParamInfo<long> &info) { return "L" + std::to_string(info.param); });

}  // namespace
