#ifndef TRALVO_FFT_SPLIT_H
#define TRALVO_FFT_SPLIT_H

// The transforms of cfft_forward/cfft_inverse computed through a work buffer
// that holds real and imaginary parts in separate runs of one vector each,
// with per-stage twiddle arrays prepared once per size. Every butterfly
// performs exactly the operations of the scalar kernels on the same
// operands, so the results carry the same bits.
//
// A transform may be pruned: inputs outside [inBegin, inEnd) are taken as
// +0 (and not read), and only outputs inside [outBegin, outEnd) are
// computed (the other floats of the data buffer are left undefined).
// Skipped are only butterflies whose operands are all +0: with b = +0 the
// products are zeros of either sign and +0 ± (±0) is +0, so such a
// butterfly gives +0 for any twiddle, which the work buffer already holds.
// A butterfly with any other operand (−0 included) is always computed.

#include "simd/simd_level.h"

struct SplitPlan {
    long log2Size = 0;
    // For each span S = 2, 4, .., N/2 at float 2(S − 2): S cosines, then S
    // sines of the twiddles of stage S, read from the table as the scalar
    // kernels read them.
    const float *twiddles = nullptr;
    float *work = nullptr;  // split_work_floats, the kernel's own layout
};

struct TransformRange {
    long inBegin, inEnd;
    long outBegin, outEnd;
};

// Floats of the twiddle arrays and of the work buffer for 2^log2Size points.
long stage_twiddle_floats(long log2Size);
long split_work_floats(long log2Size);
void fill_stage_twiddles(float *twiddles, long log2Size, const float *table);

using SplitTransformKernel = void (*)(float *data, const SplitPlan &plan, bool inverse, const TransformRange &range);

// The kernels of one instruction set each; a kernel handles sizes from
// 2^split_min_log2_size(level) up to 2^19.
void split_transform_scalar(float *data, const SplitPlan &plan, bool inverse, const TransformRange &range);
#if TRALVO_HAVE_SSE2
void split_transform_sse2(float *data, const SplitPlan &plan, bool inverse, const TransformRange &range);
#endif
#if TRALVO_HAVE_AVX2
void split_transform_avx2(float *data, const SplitPlan &plan, bool inverse, const TransformRange &range);
#endif

long split_min_log2_size(SimdLevel level);
// The kernel of `level` (which this build must have compiled).
SplitTransformKernel split_transform_kernel(SimdLevel level);

#endif
