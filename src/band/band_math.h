#ifndef TRALVO_BAND_MATH_H
#define TRALVO_BAND_MATH_H

#include <cmath>
#include <cstdint>

// Small kernels of the band analysis and resynthesis.

class BandProcessor;

constexpr double kBandTwoPi = 6.283185307179586;
constexpr float kBandTwoPiF = 6.2831855f;
constexpr float kBandInvTwoPiF = 0.15915494f;
constexpr float kBandHalfPiF = 1.5707964f;
constexpr float kBandPiF = 3.1415927f;

// Nearest integer of t, halves away from zero; the 0.5 is added in single
// precision. Saturates outside the 32-bit range instead of overflowing.
inline int32_t band_nearest(float t)
{
    // u ≥ 0 (or NaN); below 2^31 its floor is its truncation.
    const bool negative = !(t >= 0.0f);
    const float u = negative ? 0.5f - t : t + 0.5f;
    if (!(u < 2147483648.0f)) {
        if (u != u) return 0;
        return negative ? INT32_MIN : INT32_MAX;
    }
    const int32_t r = (int32_t)u;
    return negative ? -r : r;
}

// x − 2π·nearest(x/2π). Not idempotent at ±π: wrap(3.1415927f) is −3.1415927f.
inline float band_wrap(float x)
{
    return x - kBandTwoPiF * (float)band_nearest(x * kBandInvTwoPiF);
}

// fmodf(x, 2π) (the single-precision 2π), exactly: the remainder is formed in
// double, where x − q·2π is exact for |x| < 2^24 · 2π (both are multiples of
// the ulp of 2π and the difference needs fewer than 53 bits); a quotient
// rounded up to the next integer is corrected. Other values go to fmodf.
inline float band_fmod_two_pi(float x)
{
    const float ax = std::fabs(x);
    if (ax < kBandTwoPiF) return x;
    if (!(ax < 16777216.0f * kBandTwoPiF)) return std::fmod(x, kBandTwoPiF);
    const double y = (double)kBandTwoPiF;
    const double q = (double)(int64_t)((double)x / y);
    double r = (double)x - q * y;
    if (x > 0.0f && r < 0.0) r += y;
    if (x < 0.0f && r > 0.0) r -= y;
    if (r == 0.0) return x < 0.0f ? -0.0f : 0.0f;
    return (float)r;
}

// The term z / (z² + 0.28) of the arctangent for |z| ≥ 1. An infinite z
// (im / re beyond the float range, as for a denormal re) gives the limit 0,
// which every finite z above 2^64 gives too (z² is infinite there); the
// quotient itself would be inf / inf, a NaN.
inline float band_atan_large_term(float z)
{
    return std::isinf(z) ? 0.0f : z / ((z * z) + 0.28f);
}

// Rational approximation of atan2(im, re), error below 0.005 rad.
inline float band_atan2_approx(float im, float re)
{
    if (re == 0.0f) {
        if (im > 0.0f) return kBandHalfPiF;
        if (im < 0.0f) return -kBandHalfPiF;
        return 0.0f;
    }
    float z = im / re;
    float a;
    if (std::fabs(z) >= 1.0f) {
        a = kBandHalfPiF - band_atan_large_term(z);
        if (im < 0.0f) a = a - kBandPiF;
    } else {
        a = z / (1.0f + 0.28f * (z * z));
        if (re < 0.0f) a = im >= 0.0f ? a + kBandPiF : a - kBandPiF;
    }
    return a;
}

// Exchanges x[i] and x[i + half] for i = 0 … half − 1.
inline void band_swap_halves(float *x, int64_t half)
{
    for (int64_t i = 0; i < half; ++i) {
        float t = x[i];
        x[i] = x[i + half];
        x[i + half] = t;
    }
}

// Writes bin 0, then every bin of magnitude[0 … n − 1] that exceeds all of
// its 2w neighbours by more than 0.001 (w growing from 1 at bin 0 to
// growth + 1 at bin n; bins from n upward count as 0), then the sentinel n.
// Returns the number of entries before the sentinel.
int64_t band_pick_peaks(const float *magnitude, int64_t n, int64_t growth, int64_t *peakBins);

// regionStart[i], 0 < i < peakCount: the first lowest bin strictly between
// peaks i − 1 and i, or their midpoint when none lies below the weaker peak;
// regionStart[0] = 0 and regionStart[peakCount] = n.
void band_find_regions(const float *magnitude, const int64_t *peakBins, int64_t peakCount, int64_t n,
                       int64_t *regionStart);

// True frequency of every listed peak of `bp` from its phase advance over
// `hop` samples; returns the period of the strongest peak (the lowest bin
// among equals), or 1.0 when that is bin 0 or below 1 Hz.
float band_estimate_frequencies(BandProcessor &bp, int64_t hop, float advance, float binWidth);

#endif
