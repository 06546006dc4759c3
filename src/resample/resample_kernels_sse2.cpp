// The filter kernel with SSE2: four outputs, one per lane. The products of
// four taps of each output are formed with the taps in lanes, transposed to
// one output per lane, and added in tap order; four outputs of one branch
// over successive windows take their products straight from the input.
#include "resample/resample_kernels.h"

#if TRALVO_HAVE_SSE2
#include <emmintrin.h>

namespace {

constexpr int64_t kLanes = 4;
constexpr int64_t kTapBlocks = kResamplerTaps / kLanes;
static_assert(kTapBlocks * kLanes == kResamplerTaps, "whole blocks of taps");

// Products window[t] · branch[23 − t] for t = 4m .. 4m + 3, in lane t − 4m.
inline __m128 tap_products(const float *window, const float *branch, int64_t m)
{
    const __m128 w = _mm_loadu_ps(window + kLanes * m);
    const __m128 c = _mm_loadu_ps(branch + kResamplerTaps - kLanes * (m + 1));
    return _mm_mul_ps(w, _mm_shuffle_ps(c, c, _MM_SHUFFLE(0, 1, 2, 3)));
}

void filter_four_sse2(const float *const *windows, const float *const *branches, float *out)
{
    __m128 sum = _mm_setzero_ps();
    for (int64_t m = 0; m < kTapBlocks; ++m) {
        __m128 p0 = tap_products(windows[0], branches[0], m);
        __m128 p1 = tap_products(windows[1], branches[1], m);
        __m128 p2 = tap_products(windows[2], branches[2], m);
        __m128 p3 = tap_products(windows[3], branches[3], m);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        sum = m == 0 ? p0 : _mm_add_ps(sum, p0);
        sum = _mm_add_ps(sum, p1);
        sum = _mm_add_ps(sum, p2);
        sum = _mm_add_ps(sum, p3);
    }
    _mm_storeu_ps(out, sum);
}

// Whether the four outputs share their branch and read the windows of
// successive inputs (as at ratio 1), so that lane o of a load at
// windows[0] + t is windows[o][t].
bool one_branch_successive_windows(const float *const *windows, const float *const *branches)
{
    bool same = true;
    for (int64_t o = 1; o < kLanes; ++o) same &= branches[o] == branches[0] && windows[o] == windows[0] + o;
    return same;
}

void filter_four_one_branch_sse2(const float *window, const float *branch, float *out)
{
    __m128 sum = _mm_mul_ps(_mm_loadu_ps(window), _mm_set1_ps(branch[kResamplerTaps - 1]));
    for (int64_t t = 1; t < kResamplerTaps; ++t)
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(window + t), _mm_set1_ps(branch[kResamplerTaps - 1 - t])));
    _mm_storeu_ps(out, sum);
}

}  // namespace

void filter_outputs_sse2(const float *const *windows, const float *const *branches, int64_t count, float *out)
{
    int64_t o = 0;
    for (; o + kLanes <= count; o += kLanes) {
        if (one_branch_successive_windows(windows + o, branches + o))
            filter_four_one_branch_sse2(windows[o], branches[o], out + o);
        else
            filter_four_sse2(windows + o, branches + o, out + o);
    }
    filter_outputs_scalar(windows + o, branches + o, count - o, out + o);
}

#endif
