// The filter kernel with AVX2: eight outputs, one per lane, outputs o and
// o + 4 in the two halves of a vector. The products of four taps of each
// output are formed with the taps in lanes, transposed within the halves to
// one output per lane, and added in tap order; eight outputs of one branch
// over successive windows take their products straight from the input.
#include "resample/resample_kernels.h"

#if TRALVO_HAVE_AVX2
#include <immintrin.h>

namespace {

constexpr int64_t kLanes = 8;
constexpr int64_t kHalf = kLanes / 2;
constexpr int64_t kTapBlocks = kResamplerTaps / kHalf;
static_assert(kTapBlocks * kHalf == kResamplerTaps, "whole blocks of taps");

TRALVO_TARGET_AVX2 inline __m256 load_halves(const float *low, const float *high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// Products window[t] · branch[23 − t] for t = 4m .. 4m + 3 of outputs o (low
// half) and o + 4 (high half), in lane t − 4m of each half.
TRALVO_TARGET_AVX2 inline __m256 tap_products(const float *const *windows, const float *const *branches, int64_t o,
                                              int64_t m)
{
    const int64_t first = kResamplerTaps - kHalf * (m + 1);
    const __m256 w = load_halves(windows[o] + kHalf * m, windows[o + kHalf] + kHalf * m);
    const __m256 c = load_halves(branches[o] + first, branches[o + kHalf] + first);
    return _mm256_mul_ps(w, _mm256_permute_ps(c, _MM_SHUFFLE(0, 1, 2, 3)));
}

// The 4 × 4 transpose of each half of p0 .. p3.
TRALVO_TARGET_AVX2 inline void transpose_halves(__m256 &p0, __m256 &p1, __m256 &p2, __m256 &p3)
{
    const __m256 a = _mm256_unpacklo_ps(p0, p1);
    const __m256 b = _mm256_unpacklo_ps(p2, p3);
    const __m256 c = _mm256_unpackhi_ps(p0, p1);
    const __m256 d = _mm256_unpackhi_ps(p2, p3);
    p0 = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));
    p1 = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2));
    p2 = _mm256_shuffle_ps(c, d, _MM_SHUFFLE(1, 0, 1, 0));
    p3 = _mm256_shuffle_ps(c, d, _MM_SHUFFLE(3, 2, 3, 2));
}

TRALVO_TARGET_AVX2 void filter_eight_avx2(const float *const *windows, const float *const *branches, float *out)
{
    __m256 sum = _mm256_setzero_ps();
    for (int64_t m = 0; m < kTapBlocks; ++m) {
        __m256 p0 = tap_products(windows, branches, 0, m);
        __m256 p1 = tap_products(windows, branches, 1, m);
        __m256 p2 = tap_products(windows, branches, 2, m);
        __m256 p3 = tap_products(windows, branches, 3, m);
        transpose_halves(p0, p1, p2, p3);
        sum = m == 0 ? p0 : _mm256_add_ps(sum, p0);
        sum = _mm256_add_ps(sum, p1);
        sum = _mm256_add_ps(sum, p2);
        sum = _mm256_add_ps(sum, p3);
    }
    _mm256_storeu_ps(out, sum);
}

// Whether the eight outputs share their branch and read the windows of
// successive inputs (as at ratio 1), so that lane o of a load at
// windows[0] + t is windows[o][t].
inline bool one_branch_successive_windows(const float *const *windows, const float *const *branches)
{
    bool same = true;
    for (int64_t o = 1; o < kLanes; ++o) same &= branches[o] == branches[0] && windows[o] == windows[0] + o;
    return same;
}

TRALVO_TARGET_AVX2 void filter_eight_one_branch_avx2(const float *window, const float *branch, float *out)
{
    __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(window), _mm256_set1_ps(branch[kResamplerTaps - 1]));
    for (int64_t t = 1; t < kResamplerTaps; ++t)
        sum = _mm256_add_ps(sum,
                            _mm256_mul_ps(_mm256_loadu_ps(window + t), _mm256_set1_ps(branch[kResamplerTaps - 1 - t])));
    _mm256_storeu_ps(out, sum);
}

}  // namespace

TRALVO_TARGET_AVX2 void filter_outputs_avx2(const float *const *windows, const float *const *branches,
                                            int64_t count, float *out)
{
    int64_t o = 0;
    for (; o + kLanes <= count; o += kLanes) {
        if (one_branch_successive_windows(windows + o, branches + o))
            filter_eight_one_branch_avx2(windows[o], branches[o], out + o);
        else
            filter_eight_avx2(windows + o, branches + o, out + o);
    }
    filter_outputs_scalar(windows + o, branches + o, count - o, out + o);
}

#endif
