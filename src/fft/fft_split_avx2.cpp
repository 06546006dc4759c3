// The split-layout transform on AVX2 vectors of eight floats; only called
// after simd_level() reported AVX2.
#include "fft/fft_split.h"

#if TRALVO_HAVE_AVX2
#include "fft/fft_tables.h"

#include <immintrin.h>

namespace {

#define FFT_TARGET TRALVO_TARGET_AVX2

using Vec = __m256;
constexpr long kLanes = 8;

FFT_TARGET inline Vec vec_add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
FFT_TARGET inline Vec vec_sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
FFT_TARGET inline Vec vec_mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
FFT_TARGET inline Vec vec_neg(Vec a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
FFT_TARGET inline Vec vec_set1(float x) { return _mm256_set1_ps(x); }
FFT_TARGET inline Vec vec_zero() { return _mm256_setzero_ps(); }
FFT_TARGET inline Vec vec_load(const float *p) { return _mm256_loadu_ps(p); }
FFT_TARGET inline void vec_store(float *p, Vec v) { _mm256_storeu_ps(p, v); }

// Complex values 0..7 from 16 interleaved floats: each 128-bit lane of a
// and b holds two pairs (0 1 | 4 5 and 2 3 | 6 7), so in-lane shuffles
// gather the parts without crossing lanes.
FFT_TARGET inline void load_complex_row(const float *p, Vec &re, Vec &im)
{
    const Vec a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 8), 1);
    const Vec b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4)), _mm_loadu_ps(p + 12), 1);
    re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// The inverse of load_complex_row: in-lane unpacks, then 128-bit stores.
FFT_TARGET inline void store_complex_row(float *p, Vec re, Vec im)
{
    const Vec low = _mm256_unpacklo_ps(re, im), high = _mm256_unpackhi_ps(re, im);
    _mm_storeu_ps(p, _mm256_castps256_ps128(low));
    _mm_storeu_ps(p + 4, _mm256_castps256_ps128(high));
    _mm_storeu_ps(p + 8, _mm256_extractf128_ps(low, 1));
    _mm_storeu_ps(p + 12, _mm256_extractf128_ps(high, 1));
}

// An 8×8 transpose: column u of the rows goes to dst[u] + offset.
FFT_TARGET inline void store_columns(const Vec *rows, float *const *dst, long offset)
{
    Vec t[8], q[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(rows[k], rows[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(rows[k], rows[k + 1]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; k += 4) {
        q[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        q[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        q[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        q[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        _mm256_storeu_ps(dst[k] + offset, _mm256_permute2f128_ps(q[k], q[k + 4], 0x20));
        _mm256_storeu_ps(dst[k + 4] + offset, _mm256_permute2f128_ps(q[k], q[k + 4], 0x31));
    }
}

}  // namespace

#include "fft/fft_split_passes.inc"

TRALVO_TARGET_AVX2 void split_transform_avx2(float *data, const SplitPlan &plan, bool inverse,
                                             const TransformRange &range)
{
    if (inverse)
        split_transform<true>(data, plan, range);
    else
        split_transform<false>(data, plan, range);
}
#endif
