/*
 * Weights a real frame and packs it into interleaved complex values with zero imaginary parts,
 * takes doubled real parts back out of such an array, and mixes scaled samples into a destination.
 * The table that welch_window fills has the layout the packing step reads as w. No state is kept
 * between calls: callers supply the buffers, and the complex side needs 2 × length floats. Scalar
 * or SSE2 is settled at compile time, without a check of the processor at run time.
 */
#include "engine/driver_kernels.h"

#if TRALVO_HAVE_SSE2
#include <emmintrin.h>
#endif

// The window starts at 0 and peaks at length / 2, but does not come back to 0 at its last point:
// length 8 gives w[0] = 0, w[4] = 1 and w[7] = 1 − 0.75² = 0.4375.
void welch_window(int64_t length, float *w)
{
    const float lengthF = (float)length;
    const double negHalf = -(double)(lengthF * 0.5f);
    const double invHalf = 1.0 / (double)(lengthF * 0.5f);
    for (int64_t v = 0; v < length; ++v) {
        const float q = (float)(((double)v + negHalf) * invHalf);
        w[v] = 1.0f - q * q;
    }
}

void welch_windowed_complex_scalar(const float *x, const float *w, int64_t length, bool flatFirstHalf,
                                   float *spectrum)
{
    const int64_t half = length / 2;
    for (int64_t v = 0; v < length; ++v) {
        // With an even length the flat part joins the window at its peak of 1, so there is no
        // step: length 8 gives 1, 1, 1, 1, 1, 0.9375, 0.75, 0.4375.
        const float weight = flatFirstHalf && v < half ? 1.0f : w[v];
        spectrum[2 * v] = weight * x[v];
        spectrum[2 * v + 1] = 0.0f;
    }
}

void doubled_real_parts_scalar(const float *spectrum, int64_t length, float *frame)
{
    for (int64_t v = 0; v < length; ++v) frame[v] = 2.0f * spectrum[2 * v];
}

void add_scaled_scalar(float *dest, const float *src, int64_t count, float a, float b)
{
    for (int64_t t = 0; t < count; ++t) dest[t] += src[t] * a * b;
}

#if TRALVO_HAVE_SSE2

void add_scaled_sse2(float *dest, const float *src, int64_t count, float a, float b)
{
    const __m128 va = _mm_set1_ps(a);
    const __m128 vb = _mm_set1_ps(b);
    int64_t t = 0;
    for (; t + 4 <= count; t += 4) {
        // Multiplying by a first and b second keeps the scalar rounding; a precomputed a · b could
        // change the last bits.
        const __m128 scaled = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(src + t), va), vb);
        _mm_storeu_ps(dest + t, _mm_add_ps(_mm_loadu_ps(dest + t), scaled));
    }
    for (; t < count; ++t) dest[t] += src[t] * a * b;
}

void welch_windowed_complex_sse2(const float *x, const float *w, int64_t length, bool flatFirstHalf, float *spectrum)
{
    const int64_t half = length / 2;
    // The vector loop has no tail and picks one weight source per four samples, so the midpoint
    // must fall between vectors. An even length of 16 has half 8 and stays here; 12 has half 6 and
    // goes to the scalar loop.
    if (half % 4 != 0) {
        welch_windowed_complex_scalar(x, w, length, flatFirstHalf, spectrum);
        return;
    }
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    for (int64_t v = 0; v < length; v += 4) {
        const __m128 weight = flatFirstHalf && v < half ? one : _mm_loadu_ps(w + v);
        const __m128 y = _mm_mul_ps(weight, _mm_loadu_ps(x + v));
        _mm_storeu_ps(spectrum + 2 * v, _mm_unpacklo_ps(y, zero));
        _mm_storeu_ps(spectrum + 2 * v + 4, _mm_unpackhi_ps(y, zero));
    }
}

void doubled_real_parts_sse2(const float *spectrum, int64_t length, float *frame)
{
    const __m128 two = _mm_set1_ps(2.0f);
    int64_t v = 0;
    for (; v + 4 <= length; v += 4) {
        const __m128 a = _mm_loadu_ps(spectrum + 2 * v);
        const __m128 b = _mm_loadu_ps(spectrum + 2 * v + 4);
        // Keeps lanes 0 and 2 of both loads, the real parts of four consecutive complex values.
        _mm_storeu_ps(frame + v, _mm_mul_ps(two, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
    }
    for (; v < length; ++v) frame[v] = 2.0f * spectrum[2 * v];
}

#endif

void welch_windowed_complex(const float *x, const float *w, int64_t length, bool flatFirstHalf, float *spectrum)
{
#if TRALVO_HAVE_SSE2
    welch_windowed_complex_sse2(x, w, length, flatFirstHalf, spectrum);
#else
    welch_windowed_complex_scalar(x, w, length, flatFirstHalf, spectrum);
#endif
}

void doubled_real_parts(const float *spectrum, int64_t length, float *frame)
{
#if TRALVO_HAVE_SSE2
    doubled_real_parts_sse2(spectrum, length, frame);
#else
    doubled_real_parts_scalar(spectrum, length, frame);
#endif
}

void add_scaled(float *dest, const float *src, int64_t count, float a, float b)
{
#if TRALVO_HAVE_SSE2
    add_scaled_sse2(dest, src, count, a, b);
#else
    add_scaled_scalar(dest, src, count, a, b);
#endif
}
