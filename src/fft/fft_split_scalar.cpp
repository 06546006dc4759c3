// The split-layout transform one float at a time: the twin of the vector
// kernels, compiled in every build.
#include "fft/fft_split.h"
#include "fft/fft_tables.h"

namespace {

#define FFT_TARGET

using Vec = float;
constexpr long kLanes = 1;

inline Vec Add(Vec a, Vec b) { return a + b; }
inline Vec Sub(Vec a, Vec b) { return a - b; }
inline Vec Mul(Vec a, Vec b) { return a * b; }
inline Vec Neg(Vec a) { return -a; }
inline Vec Set1(float x) { return x; }
inline Vec Zero() { return 0.0f; }
inline Vec Load(const float *p) { return *p; }
inline void Store(float *p, Vec v) { *p = v; }

inline void LoadComplexRow(const float *p, Vec &re, Vec &im)
{
    re = p[0];
    im = p[1];
}

inline void StoreComplexRow(float *p, Vec re, Vec im)
{
    p[0] = re;
    p[1] = im;
}

// Points are interleaved in the work buffer of one lane.
inline void StoreColumns(const Vec *rows, float *const *dst, long offset)
{
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) dst[0][2 * t + offset] = rows[t];
}

}  // namespace

#include "fft/fft_split_passes.inc"

void split_transform_scalar(float *data, const SplitPlan &plan, bool inverse, const TransformRange &range)
{
    if (inverse)
        SplitTransform<true>(data, plan, range);
    else
        SplitTransform<false>(data, plan, range);
}
