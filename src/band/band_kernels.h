#ifndef TRALVO_BAND_KERNELS_H
#define TRALVO_BAND_KERNELS_H

#include <cstdint>

#include "simd/simd_level.h"

// Per-bin and per-sample loops of the band analysis and resynthesis. Each
// kernel has a scalar twin (`_scalar`), always compiled, and an SSE2 form
// (`_sse2`, where the build has it) that performs the same operations lane by
// lane and so gives the same bits; the plain name calls the fastest compiled
// form.

// The frame x[i] = input[i] · window[i] (i < size; with flatFirstHalf the
// first half uses window[size / 2]) with its halves swapped, as complex
// values with zero imaginary parts: frame[2j] = x[(j + size/2) mod size],
// frame[2j + 1] = 0.
void band_window_swapped_complex(const float *input, const float *window, int64_t size, bool flatFirstHalf,
                                 float *frame);
void band_window_swapped_complex_scalar(const float *input, const float *window, int64_t size, bool flatFirstHalf,
                                        float *frame);

// For bins k < n of the spectrum: magnitude[k] = (float)(4·√(re² + im²)) (the
// root in double), phase[k] = the approximate arctangent, smoothed[k] =
// (float)((2·smoothed[k] + magnitude[k]) · ⅓) in double. Returns the mean
// of the magnitudes, summed in float in increasing k.
float band_measure_bins(const float *spectrum, int64_t n, float *magnitude, float *phase, float *smoothed);
float band_measure_bins_scalar(const float *spectrum, int64_t n, float *magnitude, float *phase, float *smoothed);

// Phase locking of the bins r0 … r1 − 1 to their peak: phase[j] =
// wrap(wrap(previous[j] − peakPrevious) · lock) + base, or without the
// scaling when lock is null.
void band_lock_bins(const float *previous, int64_t r0, int64_t r1, float peakPrevious, float base, const float *lock,
                    float *phase);
void band_lock_bins_scalar(const float *previous, int64_t r0, int64_t r1, float peakPrevious, float base,
                           const float *lock, float *phase);

// acc[i] = (float)(acc[i] · (1 − h) + (h · frame[i])) with h = window[i], the
// product h · frame[i] in float and the rest in double; with hardStart h = 1
// for i < size / 2.
void band_crossfade_add(float *acc, const float *frame, const float *window, int64_t size, bool hardStart);
void band_crossfade_add_scalar(float *acc, const float *frame, const float *window, int64_t size, bool hardStart);

// The real parts of the size complex values in frame, halves swapped:
// frame[i] = Re value (i + size/2) mod size, for i < size. Floats size …
// 2·size − 1 keep what they held.
void band_real_parts_swapped(float *frame, int64_t size);
void band_real_parts_swapped_scalar(float *frame, int64_t size);

// The windowing of a time-domain frame: out[i] = in[i] · window[i] for i < size, where flatFirstHalf takes
// window[size / 2] below size / 2. in and out may be the same array.
void band_window(const float *in, const float *window, int64_t size, bool flatFirstHalf, float *out);
void band_window_scalar(const float *in, const float *window, int64_t size, bool flatFirstHalf, float *out);

// acc[i] = acc[i] + frame[i] for i < size.
void band_accumulate(float *acc, const float *frame, int64_t size);
void band_accumulate_scalar(float *acc, const float *frame, int64_t size);

#if TRALVO_HAVE_SSE2
void band_window_sse2(const float *in, const float *window, int64_t size, bool flatFirstHalf, float *out);
void band_accumulate_sse2(float *acc, const float *frame, int64_t size);
void band_window_swapped_complex_sse2(const float *input, const float *window, int64_t size, bool flatFirstHalf,
                                      float *frame);
float band_measure_bins_sse2(const float *spectrum, int64_t n, float *magnitude, float *phase, float *smoothed);
void band_lock_bins_sse2(const float *previous, int64_t r0, int64_t r1, float peakPrevious, float base,
                         const float *lock, float *phase);
void band_crossfade_add_sse2(float *acc, const float *frame, const float *window, int64_t size, bool hardStart);
void band_real_parts_swapped_sse2(float *frame, int64_t size);
#endif

#endif
