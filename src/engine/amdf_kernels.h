#ifndef TRALVO_AMDF_KERNELS_H
#define TRALVO_AMDF_KERNELS_H

#include <cmath>
#include <cstdint>

#include "simd/simd_level.h"

#if TRALVO_HAVE_SSE2
#include <emmintrin.h>
#endif

// D(lag) = Σ |s[k] − s[k + lag]| over k = lo .. hi − 1, each term added in
// double and the sum rounded to float after every term (the same bits as a
// float addition).
inline float amdf_sum(const float *s, int64_t lo, int64_t hi, int64_t lag)
{
    float sum = 0.0f;
    for (int64_t k = lo; k < hi; ++k) sum = (float)((double)sum + (double)std::fabs(s[k] - s[k + lag]));
    return sum;
}

// amdf_sum for the eight lags lag .. lag + 7 at once, into out[0 .. 8). Every
// lag keeps its own running sum in the same order as amdf_sum, so the results
// are bit for bit the same; the eight chains only run side by side.
inline void amdf_sum8(const float *s, int64_t lo, int64_t hi, int64_t lag, float *out)
{
#if TRALVO_HAVE_SSE2
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    for (int64_t k = lo; k < hi; ++k) {
        const __m128 x = _mm_set1_ps(s[k]);
        const float *y = s + k + lag;
        low = _mm_add_ps(low, _mm_and_ps(_mm_sub_ps(x, _mm_loadu_ps(y)), magnitude));
        high = _mm_add_ps(high, _mm_and_ps(_mm_sub_ps(x, _mm_loadu_ps(y + 4)), magnitude));
    }
    _mm_storeu_ps(out, low);
    _mm_storeu_ps(out + 4, high);
#else
    float sums[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int64_t k = lo; k < hi; ++k)
        for (int j = 0; j < 8; ++j) sums[j] = sums[j] + std::fabs(s[k] - s[k + lag + j]);
    for (int j = 0; j < 8; ++j) out[j] = sums[j];
#endif
}

#endif
