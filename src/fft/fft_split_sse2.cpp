// The split-layout transform on SSE2 vectors of four floats.
#include "fft/fft_split.h"

#if TRALVO_HAVE_SSE2
#include "fft/fft_tables.h"

#include <emmintrin.h>

namespace {

#define FFT_TARGET

using Vec = __m128;
constexpr long kLanes = 4;

inline Vec vec_add(Vec a, Vec b) { return _mm_add_ps(a, b); }
inline Vec vec_sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
inline Vec vec_mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
// Flips just the sign bit, so 0 becomes -0, which a subtraction from 0 would not give.
inline Vec vec_neg(Vec a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
inline Vec vec_set1(float x) { return _mm_set1_ps(x); }
inline Vec vec_zero() { return _mm_setzero_ps(); }
inline Vec vec_load(const float *p) { return _mm_loadu_ps(p); }
inline void vec_store(float *p, Vec v) { _mm_storeu_ps(p, v); }

inline void load_complex_row(const float *p, Vec &re, Vec &im)
{
    const Vec a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    // With a = r0 i0 r1 i1 and b = r2 i2 r3 i3, slots 0 and 2 of both give r0 r1 r2 r3; slots 1
    // and 3 give the imaginary parts in the same order.
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

inline void store_complex_row(float *p, Vec re, Vec im)
{
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
}

// Two 4×4 transposes: points 4..7 sit one block of eight floats further.
inline void store_columns(const Vec *rows, float *const *dst, long offset)
{
#pragma GCC unroll 8
    // Each row holds one point for four columns, and the transpose turns that into four points per
    // column. With offset 0, dst[u] takes points 0..3 at floats 0..3 and points 4..7 at floats
    // 8..11; this call leaves floats 4..7 alone.
    for (int half = 0; half < 2; ++half) {
        Vec r0 = rows[4 * half], r1 = rows[4 * half + 1], r2 = rows[4 * half + 2], r3 = rows[4 * half + 3];
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(dst[0] + 8 * half + offset, r0);
        _mm_storeu_ps(dst[1] + 8 * half + offset, r1);
        _mm_storeu_ps(dst[2] + 8 * half + offset, r2);
        _mm_storeu_ps(dst[3] + 8 * half + offset, r3);
    }
}

}  // namespace

#include "fft/fft_split_passes.inc"

void split_transform_sse2(float *data, const SplitPlan &plan, bool inverse, const TransformRange &range)
{
    // The run-time flag becomes a template argument, so the direction is a constant inside the
    // passes.
    if (inverse)
        split_transform<true>(data, plan, range);
    else
        split_transform<false>(data, plan, range);
}
#endif
