#ifndef TRALVO_RESAMPLE_KERNELS_H
#define TRALVO_RESAMPLE_KERNELS_H

#include <cstdint>

#include "simd/simd_level.h"

// Taps per branch of the resampler's fixed design.
constexpr int64_t kResamplerTaps = 24;

// out[o] = Σ window[o][t] · branch[o][23 − t], for o < count: windows[o]
// points at 24 input samples (the delay line, oldest first, then the current
// sample) and branches[o] at a branch's 24 taps. Each output is summed as
// Resampler::FilterSample sums it, from t = 0 up, in float; the variants
// only run several outputs side by side.
using FilterOutputs = void (*)(const float *const *windows, const float *const *branches, int64_t count,
                               float *out);

void filter_outputs_scalar(const float *const *windows, const float *const *branches, int64_t count, float *out);
#if TRALVO_HAVE_SSE2
void filter_outputs_sse2(const float *const *windows, const float *const *branches, int64_t count, float *out);
#endif
#if TRALVO_HAVE_AVX2
TRALVO_TARGET_AVX2 void filter_outputs_avx2(const float *const *windows, const float *const *branches,
                                            int64_t count, float *out);
#endif

// The kernel of `level`, or of the widest compiled level below it.
FilterOutputs filter_outputs_for(SimdLevel level);

#endif
