// The split-layout transform one float at a time: the twin of the vector
// kernels, compiled in every build.
#include "fft/fft_split.h"
#include "fft/fft_tables.h"

namespace {

#define FFT_TARGET

using Vec = float;
constexpr long kLanes = 1;

inline Vec vec_add(Vec a, Vec b) { return a + b; }
inline Vec vec_sub(Vec a, Vec b) { return a - b; }
inline Vec vec_mul(Vec a, Vec b) { return a * b; }
inline Vec vec_neg(Vec a) { return -a; }
inline Vec vec_set1(float x) { return x; }
inline Vec vec_zero() { return 0.0f; }
inline Vec vec_load(const float *p) { return *p; }
inline void vec_store(float *p, Vec v) { *p = v; }

inline void load_complex_row(const float *p, Vec &re, Vec &im)
{
    re = p[0];
    im = p[1];
}

inline void store_complex_row(float *p, Vec re, Vec im)
{
    p[0] = re;
    p[1] = im;
}

// Points are interleaved in the work buffer of one lane.
inline void store_columns(const Vec *rows, float *const *dst, long offset)
{
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) dst[0][2 * t + offset] = rows[t];
}

}  // namespace

#include "fft/fft_split_passes.inc"

void split_transform_scalar(float *data, const SplitPlan &plan, bool inverse, const TransformRange &range)
{
    if (inverse)
        split_transform<true>(data, plan, range);
    else
        split_transform<false>(data, plan, range);
}
