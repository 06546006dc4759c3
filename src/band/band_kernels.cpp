/*
 * Runs the inner loops that turn a band's samples into measured bins and its synthesised spectrum
 * back into overlapped output. On the synthesis side, phase locking fills the phases of a peak's
 * region, the real parts of the inverse transform are packed into a frame, and that frame is
 * windowed and added to the accumulator. The functions keep no state of their own: results go to
 * the caller's arrays, and the smoothed magnitudes carry over between calls only because the
 * caller keeps that array. The scalar loops define the result. The SSE2 loops follow their
 * rounding step by step and return to scalar code for tails and awkward sizes, so a change to one
 * form needs the same change in the other.
 */
#include "band/band_kernels.h"

#include <cmath>
#include <cstring>

#include "band/band_math.h"

#if TRALVO_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace {

// Both smoothing forms multiply by this double; a division by 3 in just one of them could round
// differently.
constexpr double kThird = 0.3333333333333333;
// Must equal the 0.28f written out in band_atan2_approx, which handles the leftover bins;
// otherwise the phase formula would change within one spectrum.
constexpr float kAtanCoefficient = 0.28f;

// With the flag set, the first half takes the centre value instead of the rising slope, so the
// frame is not faded in: at size 8, samples 0 to 3 use window[4].
inline float window_at(const float *window, int64_t i, int64_t half, bool flatFirstHalf)
{
    return flatFirstHalf && i < half ? window[half] : window[i];
}

// Running average that keeps two thirds of the past: previous 3 and magnitude 6 give (6 + 6) / 3 =
// 4.
inline float smooth(float previous, float magnitude)
{
    return (float)((2.0 * (double)previous + (double)magnitude) * kThird);
}

}  // namespace

// The size must be even: at size 5, samples 0 and 4 would both land in slot 2. The frame needs 2 ·
// size floats and must not overlap the input, because slot half is written first.
void band_window_swapped_complex_scalar(const float *input, const float *window, int64_t size, bool flatFirstHalf,
                                        float *frame)
{
    const int64_t half = size / 2;
    for (int64_t i = 0; i < size; ++i) {
        // Puts the centre sample in slot 0, so the transform measures phases relative to the
        // middle of the frame. At size 8, sample 4 goes to slot 0 and sample 0 to slot 4.
        const int64_t slot = i < half ? i + half : i - half;
        frame[2 * slot] = input[i] * window_at(window, i, half, flatFirstHalf);
        frame[2 * slot + 1] = 0.0f;
    }
}

float band_measure_bins_scalar(const float *spectrum, int64_t n, float *magnitude, float *phase, float *smoothed)
{
    const float count = (float)n;
    float mean = 0.0f;
    for (int64_t k = 0; k < n; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        const float power = re * re + im * im;
        // For re = 3 and im = 4 the power is 25 and the stored magnitude 20.
        const float mag = (float)(4.0 * std::sqrt((double)power));
        magnitude[k] = mag;
        phase[k] = band_atan2_approx(im, re);
        // Dividing before adding fixes the rounding that the SSE2 form has to reproduce. With n =
        // 0 the loop is skipped and the mean stays 0.
        mean = mean + mag / count;
        smoothed[k] = smooth(smoothed[k], mag);
    }
    return mean;
}

// At the peak itself the offset is 0, so its phase becomes exactly base. The sum is not wrapped
// again, so results may lie outside ±π. An empty range writes nothing.
void band_lock_bins_scalar(const float *previous, int64_t r0, int64_t r1, float peakPrevious, float base,
                           const float *lock, float *phase)
{
    for (int64_t j = r0; j < r1; ++j) {
        const float offset = band_wrap(previous[j] - peakPrevious);
        phase[j] = band_wrap(lock ? offset * *lock : offset) + base;
    }
}

void band_crossfade_add_scalar(float *acc, const float *frame, const float *window, int64_t size, bool hardStart)
{
    const int64_t half = size / 2;
    for (int64_t i = 0; i < size; ++i) {
        const float h = hardStart && i < half ? 1.0f : window[i];
        // The window acts as a mix: acc 2, frame 4 and h = 0.25 give 2 · 0.75 + 1 = 2.5. At h = 1
        // finite old content is replaced, at h = 0 it is kept.
        acc[i] = (float)((double)acc[i] * (1.0 - (double)h) + (double)(h * frame[i]));
    }
}

void band_real_parts_swapped_scalar(float *frame, int64_t size)
{
    // Packing in place works because the read index 2i is ahead of the indices already written.
    // Value 0 already has its real part in frame[0], so the loop starts at 1.
    for (int64_t i = 1; i < size; ++i) frame[i] = frame[2 * i];
    band_swap_halves(frame, size / 2);
}

void band_window_scalar(const float *in, const float *window, int64_t size, bool flatFirstHalf, float *out)
{
    const int64_t half = size / 2;
    for (int64_t i = 0; i < size; ++i) out[i] = in[i] * window_at(window, i, half, flatFirstHalf);
}

void band_accumulate_scalar(float *acc, const float *frame, int64_t size)
{
    for (int64_t i = 0; i < size; ++i) acc[i] = acc[i] + frame[i];
}

#if TRALVO_HAVE_SSE2

namespace {

// band_wrap on four lanes; false (and nothing written) when a lane would
// leave the 32-bit range of the nearest integer or is NaN, where the scalar
// form saturates.
inline bool wrap4(__m128 x, __m128 &out)
{
    const __m128 t = _mm_mul_ps(x, _mm_set1_ps(kBandInvTwoPiF));
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 nonNegative = _mm_cmpge_ps(t, _mm_setzero_ps());
    // Adds 0.5 to |t|, so that truncation gives the nearest integer; the sign is put back below.
    // For x = −4, t is about −0.637, u about 1.137 and n = −1, giving about 2.283.
    const __m128 u = _mm_or_ps(_mm_and_ps(nonNegative, _mm_add_ps(t, half)),
                               _mm_andnot_ps(nonNegative, _mm_sub_ps(half, t)));
    // A NaN lane fails this comparison too, so one test catches both cases before the conversion,
    // which has no valid result for them.
    if (_mm_movemask_ps(_mm_cmplt_ps(u, _mm_set1_ps(2147483648.0f))) != 0xf) return false;
    const __m128i r = _mm_cvttps_epi32(u);
    const __m128i negated = _mm_sub_epi32(_mm_setzero_si128(), r);
    const __m128i mask = _mm_castps_si128(nonNegative);
    const __m128i n = _mm_or_si128(_mm_and_si128(mask, r), _mm_andnot_si128(mask, negated));
    out = _mm_sub_ps(x, _mm_mul_ps(_mm_set1_ps(kBandTwoPiF), _mm_cvtepi32_ps(n)));
    return true;
}

// band_atan2_approx on four lanes: both branches computed, then selected.
inline __m128 atan2_approx4(__m128 im, __m128 re)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 halfPi = _mm_set1_ps(kBandHalfPiF);
    const __m128 pi = _mm_set1_ps(kBandPiF);
    // Lanes with re = 0 yield an infinity or a NaN here; the final select replaces them with the
    // on-axis angle.
    const __m128 z = _mm_div_ps(im, re);
    const __m128 zz = _mm_mul_ps(z, z);
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 large = _mm_cmpge_ps(_mm_and_ps(z, magnitudeMask), _mm_set1_ps(1.0f));
    const __m128 imNegative = _mm_cmplt_ps(im, zero);

    // An infinite z takes the limit 0 of the quotient, as band_atan_large_term.
    const __m128 zInfinite = _mm_cmpeq_ps(_mm_and_ps(z, magnitudeMask), _mm_set1_ps(HUGE_VALF));
    const __m128 term = _mm_andnot_ps(zInfinite, _mm_div_ps(z, _mm_add_ps(zz, _mm_set1_ps(kAtanCoefficient))));
    // Steep case: im = −2, re = 1 gives z = −2 and a term of about −0.467, so a1 is about 2.038,
    // and subtracting π gives about −1.104.
    __m128 a1 = _mm_sub_ps(halfPi, term);
    a1 = _mm_or_ps(_mm_and_ps(imNegative, _mm_sub_ps(a1, pi)), _mm_andnot_ps(imNegative, a1));

    // Shallow case: im = 1, re = −2 gives z = −0.5 and a2 of about −0.467; the negative re adds π,
    // giving about 2.674.
    __m128 a2 = _mm_div_ps(z, _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(kAtanCoefficient), zz)));
    const __m128 shifted = _mm_or_ps(_mm_and_ps(imNegative, _mm_sub_ps(a2, pi)),
                                     _mm_andnot_ps(imNegative, _mm_add_ps(a2, pi)));
    const __m128 reNegative = _mm_cmplt_ps(re, zero);
    a2 = _mm_or_ps(_mm_and_ps(reNegative, shifted), _mm_andnot_ps(reNegative, a2));

    const __m128 a = _mm_or_ps(_mm_and_ps(large, a1), _mm_andnot_ps(large, a2));
    // A lane with im = 0 matches neither mask and stays 0, the angle given to an empty bin.
    const __m128 onAxis = _mm_or_ps(_mm_and_ps(_mm_cmpgt_ps(im, zero), halfPi),
                                    _mm_and_ps(imNegative, _mm_sub_ps(zero, halfPi)));
    const __m128 reZero = _mm_cmpeq_ps(re, zero);
    return _mm_or_ps(_mm_and_ps(reZero, onAxis), _mm_andnot_ps(reZero, a));
}

// (float)(4·√(re² + im²)) on four lanes, the root in double.
inline __m128 magnitude4(__m128 re, __m128 im)
{
    // The power is formed in float before widening, as in the scalar loop; forming it in double
    // would change the low bits.
    const __m128 power = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
    const __m128d four = _mm_set1_pd(4.0);
    const __m128d low = _mm_mul_pd(four, _mm_sqrt_pd(_mm_cvtps_pd(power)));
    const __m128d high = _mm_mul_pd(four, _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(power, power))));
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

inline __m128 smooth4(__m128 previous, __m128 magnitude)
{
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d third = _mm_set1_pd(kThird);
    const __m128d low = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(two, _mm_cvtps_pd(previous)), _mm_cvtps_pd(magnitude)), third);
    const __m128d high = _mm_mul_pd(
        _mm_add_pd(_mm_mul_pd(two, _mm_cvtps_pd(_mm_movehl_ps(previous, previous))),
                   _mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude))),
        third);
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// Four windowed samples spread into complex values with zero imaginary parts.
inline void store_complex4(float *out, __m128 x)
{
    const __m128 zero = _mm_setzero_ps();
    // Interleaving gives x0, 0, x1, 0 here and x2, 0, x3, 0 below, so one call fills eight floats.
    _mm_storeu_ps(out, _mm_unpacklo_ps(x, zero));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(x, zero));
}

}  // namespace

void band_window_sse2(const float *in, const float *window, int64_t size, bool flatFirstHalf, float *out)
{
    const int64_t half = size / 2;
    // When half is a multiple of 4, no group of four straddles the middle and an even size leaves
    // no tail. At size 12, half is 6 and the group 4 to 7 would need both window rules.
    if (half % 4 != 0) {
        band_window_scalar(in, window, size, flatFirstHalf, out);
        return;
    }
    const __m128 peak = _mm_set1_ps(window[half]);
    for (int64_t i = 0; i < size; i += 4) {
        const __m128 w = flatFirstHalf && i < half ? peak : _mm_loadu_ps(window + i);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(in + i), w));
    }
}

void band_accumulate_sse2(float *acc, const float *frame, int64_t size)
{
    int64_t i = 0;
    for (; i + 4 <= size; i += 4) _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_loadu_ps(frame + i)));
    for (; i < size; ++i) acc[i] = acc[i] + frame[i];
}

void band_window_swapped_complex_sse2(const float *input, const float *window, int64_t size, bool flatFirstHalf,
                                      float *frame)
{
    const int64_t half = size / 2;
    if (half % 4 != 0) {
        band_window_swapped_complex_scalar(input, window, size, flatFirstHalf, frame);
        return;
    }
    const __m128 peak = _mm_set1_ps(window[half]);
    for (int64_t i = 0; i < half; i += 4) {
        const __m128 w = flatFirstHalf ? peak : _mm_loadu_ps(window + i);
        // Offsets into the frame are doubled because a complex slot takes two floats.
        store_complex4(frame + 2 * (i + half), _mm_mul_ps(_mm_loadu_ps(input + i), w));
    }
    for (int64_t i = half; i < size; i += 4)
        store_complex4(frame + 2 * (i - half), _mm_mul_ps(_mm_loadu_ps(input + i), _mm_loadu_ps(window + i)));
}

float band_measure_bins_sse2(const float *spectrum, int64_t n, float *magnitude, float *phase, float *smoothed)
{
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(spectrum + 2 * k);
        const __m128 b = _mm_loadu_ps(spectrum + 2 * k + 4);
        // Picks the even floats of the two loads as real parts; the next shuffle picks the odd
        // ones as imaginary parts.
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 mag = magnitude4(re, im);
        _mm_storeu_ps(magnitude + k, mag);
        _mm_storeu_ps(phase + k, atan2_approx4(im, re));
        _mm_storeu_ps(smoothed + k, smooth4(_mm_loadu_ps(smoothed + k), mag));
    }
    for (; k < n; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        const float mag = (float)(4.0 * std::sqrt((double)(re * re + im * im)));
        magnitude[k] = mag;
        phase[k] = band_atan2_approx(im, re);
        smoothed[k] = smooth(smoothed[k], mag);
    }
    // The mean is one chain in increasing k; only the quotients run ahead.
    const float count = (float)n;
    const __m128 divisor = _mm_set1_ps(count);
    float mean = 0.0f;
    k = 0;
    for (; k + 4 <= n; k += 4) {
        float q[4];
        _mm_storeu_ps(q, _mm_div_ps(_mm_loadu_ps(magnitude + k), divisor));
        // Float addition is not associative, so four separate partial sums would give a different
        // mean.
        mean = mean + q[0];
        mean = mean + q[1];
        mean = mean + q[2];
        mean = mean + q[3];
    }
    for (; k < n; ++k) mean = mean + magnitude[k] / count;
    return mean;
}

void band_lock_bins_sse2(const float *previous, int64_t r0, int64_t r1, float peakPrevious, float base,
                         const float *lock, float *phase)
{
    const __m128 peak = _mm_set1_ps(peakPrevious);
    const __m128 baseVector = _mm_set1_ps(base);
    int64_t j = r0;
    for (; j + 4 <= r1; j += 4) {
        __m128 offset, wrapped;
        // Nothing of this group has been stored yet, so the scalar call below redoes it from j
        // with saturation and finishes the region.
        if (!wrap4(_mm_sub_ps(_mm_loadu_ps(previous + j), peak), offset)) break;
        const __m128 scaled = lock ? _mm_mul_ps(offset, _mm_set1_ps(*lock)) : offset;
        // The factor can push a wrapped offset out of range again, so the second wrap needs its
        // own check.
        if (!wrap4(scaled, wrapped)) break;
        _mm_storeu_ps(phase + j, _mm_add_ps(wrapped, baseVector));
    }
    band_lock_bins_scalar(previous, j, r1, peakPrevious, base, lock, phase);
}

void band_crossfade_add_sse2(float *acc, const float *frame, const float *window, int64_t size, bool hardStart)
{
    const int64_t half = size / 2;
    const __m128d one = _mm_set1_pd(1.0);
    int64_t i = 0;
    for (; i + 2 <= size; i += 2) {
        const bool hard = hardStart && i + 2 <= half;
        // Happens only when half is odd: at size 6, the pair 2 and 3 needs h = 1 and window[3].
        // The scalar loop takes over from there.
        if (hardStart && !hard && i < half) break;  // a pair across the hard start's end
        // h = 1 gives acc·0 + frame: the general formula, as the scalar form.
        const __m128 h = hard ? _mm_set1_ps(1.0f) : _mm_castpd_ps(_mm_load_sd((const double *)(window + i)));
        const __m128 f = _mm_castpd_ps(_mm_load_sd((const double *)(frame + i)));
        const __m128 a = _mm_castpd_ps(_mm_load_sd((const double *)(acc + i)));
        const __m128d hd = _mm_cvtps_pd(h);
        // The product h · f is rounded to float before widening, matching the scalar expression.
        const __m128d sum = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(a), _mm_sub_pd(one, hd)), _mm_cvtps_pd(_mm_mul_ps(h, f)));
        _mm_store_sd((double *)(acc + i), _mm_castps_pd(_mm_cvtpd_ps(sum)));
    }
    for (; i < size; ++i) {
        const float h = hardStart && i < half ? 1.0f : window[i];
        acc[i] = (float)((double)acc[i] * (1.0 - (double)h) + (double)(h * frame[i]));
    }
}

void band_real_parts_swapped_sse2(float *frame, int64_t size)
{
    const int64_t half = size / 2;
    if (half % 4 != 0) {
        band_real_parts_swapped_scalar(frame, size);
        return;
    }
    // In increasing order each store lands below the loads still to come.
    for (int64_t i = 0; i < size; i += 4) {
        const __m128 a = _mm_loadu_ps(frame + 2 * i);
        const __m128 b = _mm_loadu_ps(frame + 2 * i + 4);
        _mm_storeu_ps(frame + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    }
    // The real parts now fill the first size floats, so this pass exchanges the two halves in
    // blocks of four.
    for (int64_t i = 0; i < half; i += 4) {
        const __m128 low = _mm_loadu_ps(frame + i);
        _mm_storeu_ps(frame + i, _mm_loadu_ps(frame + i + half));
        _mm_storeu_ps(frame + i + half, low);
    }
}

#endif

// The form is fixed at compile time, with no processor check at run time. Synthesize passes its
// frame as both input and output, so a new form must also work in place.
void band_window(const float *in, const float *window, int64_t size, bool flatFirstHalf, float *out)
{
#if TRALVO_HAVE_SSE2
    band_window_sse2(in, window, size, flatFirstHalf, out);
#else
    band_window_scalar(in, window, size, flatFirstHalf, out);
#endif
}

void band_accumulate(float *acc, const float *frame, int64_t size)
{
#if TRALVO_HAVE_SSE2
    band_accumulate_sse2(acc, frame, size);
#else
    band_accumulate_scalar(acc, frame, size);
#endif
}

void band_window_swapped_complex(const float *input, const float *window, int64_t size, bool flatFirstHalf,
                                 float *frame)
{
#if TRALVO_HAVE_SSE2
    band_window_swapped_complex_sse2(input, window, size, flatFirstHalf, frame);
#else
    band_window_swapped_complex_scalar(input, window, size, flatFirstHalf, frame);
#endif
}

float band_measure_bins(const float *spectrum, int64_t n, float *magnitude, float *phase, float *smoothed)
{
#if TRALVO_HAVE_SSE2
    return band_measure_bins_sse2(spectrum, n, magnitude, phase, smoothed);
#else
    return band_measure_bins_scalar(spectrum, n, magnitude, phase, smoothed);
#endif
}

// Synthesis calls this once per peak with neighbouring region bounds, so writing past r1 would
// spill into the next region.
void band_lock_bins(const float *previous, int64_t r0, int64_t r1, float peakPrevious, float base, const float *lock,
                    float *phase)
{
#if TRALVO_HAVE_SSE2
    band_lock_bins_sse2(previous, r0, r1, peakPrevious, base, lock, phase);
#else
    band_lock_bins_scalar(previous, r0, r1, peakPrevious, base, lock, phase);
#endif
}

// Synthesis sets hardStart for the first frame after the processor's state marks one, so that
// frame's first half enters at full level.
void band_crossfade_add(float *acc, const float *frame, const float *window, int64_t size, bool hardStart)
{
#if TRALVO_HAVE_SSE2
    band_crossfade_add_sse2(acc, frame, window, size, hardStart);
#else
    band_crossfade_add_scalar(acc, frame, window, size, hardStart);
#endif
}

// The frame must hold 2 · size floats on entry, though only the first size are meaningful as
// samples afterwards.
void band_real_parts_swapped(float *frame, int64_t size)
{
#if TRALVO_HAVE_SSE2
    band_real_parts_swapped_sse2(frame, size);
#else
    band_real_parts_swapped_scalar(frame, size);
#endif
}
