#ifndef TRALVO_DRIVER_KERNELS_H
#define TRALVO_DRIVER_KERNELS_H

#include <cstdint>

#include "simd/simd_level.h"

// The per-sample loops of the hop driver and its band isolation. Each has a scalar twin, always
// compiled, and an SSE2 form with the same operations lane by lane; the
// plain name calls the fastest compiled form.

// Welch window of `length` points: w[v] = 1 − q² with q = (v − L/2) / (L/2)
// formed in double (L/2 from the float L) and rounded to float.
void welch_window(int64_t length, float *w);

// spectrum[2v] = w[v] · x[v] (w taken as 1 below length / 2 when
// flatFirstHalf), spectrum[2v + 1] = 0, for v < length.
void welch_windowed_complex(const float *x, const float *w, int64_t length, bool flatFirstHalf, float *spectrum);
void welch_windowed_complex_scalar(const float *x, const float *w, int64_t length, bool flatFirstHalf,
                                   float *spectrum);

// frame[v] = 2 · Re spectrum value v, for v < length (the doubling is exact,
// in float as in double).
void doubled_real_parts(const float *spectrum, int64_t length, float *frame);
void doubled_real_parts_scalar(const float *spectrum, int64_t length, float *frame);

// dest[t] = dest[t] + (src[t] · a) · b for t < count, in float.
void add_scaled(float *dest, const float *src, int64_t count, float a, float b);
void add_scaled_scalar(float *dest, const float *src, int64_t count, float a, float b);

#if TRALVO_HAVE_SSE2
void add_scaled_sse2(float *dest, const float *src, int64_t count, float a, float b);
void welch_windowed_complex_sse2(const float *x, const float *w, int64_t length, bool flatFirstHalf, float *spectrum);
void doubled_real_parts_sse2(const float *spectrum, int64_t length, float *frame);
#endif

#endif
