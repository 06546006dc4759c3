// The plain filter kernel and the choice of kernel by instruction set.
#include "resample/resample_kernels.h"

namespace {

// Outputs whose sums the plain kernel runs side by side.
constexpr int64_t kSideBySide = 4;
// The taps are stored newest first and the window oldest first, so sample t meets tap 23 − t.
constexpr int64_t kLast = kResamplerTaps - 1;

// Adds in the fixed order t = 0 to 23; float sums depend on their order, and a leftover output
// must get the same bits here as it would in a group of four.
float filter_one(const float *window, const float *branch)
{
    float y = window[0] * branch[kLast];
    for (int64_t t = 1; t <= kLast; ++t) y = y + window[t] * branch[kLast - t];
    return y;
}

void filter_side_by_side(const float *const *windows, const float *const *branches, float *out)
{
    float y[kSideBySide];
#pragma GCC unroll 4
    for (int64_t o = 0; o < kSideBySide; ++o) y[o] = windows[o][0] * branches[o][kLast];
    for (int64_t t = 1; t <= kLast; ++t) {
#pragma GCC unroll 4
        for (int64_t o = 0; o < kSideBySide; ++o) y[o] = y[o] + windows[o][t] * branches[o][kLast - t];
    }
#pragma GCC unroll 4
    for (int64_t o = 0; o < kSideBySide; ++o) out[o] = y[o];
}

}  // namespace

void filter_outputs_scalar(const float *const *windows, const float *const *branches, int64_t count, float *out)
{
    // A count of 10 runs two groups of four and then outputs 8 and 9 singly; 0 writes nothing.
    int64_t o = 0;
    for (; o + kSideBySide <= count; o += kSideBySide) filter_side_by_side(windows + o, branches + o, out + o);
    for (; o < count; ++o) out[o] = filter_one(windows[o], branches[o]);
}

FilterOutputs filter_outputs_for(SimdLevel level)
{
#if TRALVO_HAVE_AVX2
    // The widest level is tested first, since kAvx2 would also pass the SSE2 test below.
    if (level >= SimdLevel::kAvx2) return filter_outputs_avx2;
#endif
#if TRALVO_HAVE_SSE2
    if (level >= SimdLevel::kSse2) return filter_outputs_sse2;
#endif
    (void)level;
    return filter_outputs_scalar;
}
