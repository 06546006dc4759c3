#ifndef TRALVO_PERIOD_KERNELS_H
#define TRALVO_PERIOD_KERNELS_H

#include <cmath>
#include <cstdint>

#include "simd/simd_level.h"

// The lag sums of the period search: average magnitude differences and
// autocorrelations. amdf_sum and autocorrelation_sum compute one lag, one
// term after another; the kernels below compute runs of lags with many
// running sums side by side, each summed in the same order, so that every
// variant gives those one-lag results bit for bit.

// D(lag) = Σ |s[k] − s[k + lag]| over k = lo .. hi − 1, each term added in
// double and the sum rounded to float after every term (the same bits as a
// float addition).
inline float amdf_sum(const float *s, int64_t lo, int64_t hi, int64_t lag)
{
    float sum = 0.0f;
    for (int64_t k = lo; k < hi; ++k) sum = (float)((double)sum + (double)std::fabs(s[k] - s[k + lag]));
    return sum;
}

// Σ x[k] · x[k + lag] over k = 0 .. n − lag − 2, in float (0 for an empty
// range): the last value x[n − 1] never enters.
inline float autocorrelation_sum(const float *x, int64_t n, int64_t lag)
{
    float sum = 0.0f;
    for (int64_t k = 0; k + lag <= n - 2; ++k) sum += x[k] * x[k + lag];
    return sum;
}

// out[i] = amdf_sum(s, lo, hi, first + i) for i < count.
using AmdfSums = void (*)(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count, float *out);
// acf[i] = autocorrelation_sum(x, n, i) for i < count.
using AutocorrelationSums = void (*)(const float *x, int64_t n, int64_t count, float *acf);

void amdf_sums_scalar(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count, float *out);
void autocorrelation_sums_scalar(const float *x, int64_t n, int64_t count, float *acf);
#if TRALVO_HAVE_SSE2
void amdf_sums_sse2(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count, float *out);
void autocorrelation_sums_sse2(const float *x, int64_t n, int64_t count, float *acf);
#endif
#if TRALVO_HAVE_AVX2
TRALVO_TARGET_AVX2 void amdf_sums_avx2(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count,
                                       float *out);
TRALVO_TARGET_AVX2 void autocorrelation_sums_avx2(const float *x, int64_t n, int64_t count, float *acf);
#endif

// Adds to sums[j], j < width, the terms k = from .. n − lag − j − 2 of
// autocorrelation_sum(x, n, lag + j): the ends of a run of lags whose sums
// have taken every term below `from`, each lag in increasing k.
inline void finish_autocorrelation_sums(const float *x, int64_t n, int64_t lag, int64_t from, int64_t width,
                                        float *sums)
{
    for (int64_t k = from; k + lag <= n - 2; ++k)
        for (int64_t j = 0; j < width && k + lag + j <= n - 2; ++j) sums[j] += x[k] * x[k + lag + j];
}

struct PeriodKernels {
    AmdfSums amdfSums;
    AutocorrelationSums autocorrelationSums;
};

// The kernels of `level`, or of the widest compiled level below it.
PeriodKernels period_kernels(SimdLevel level);

#endif
