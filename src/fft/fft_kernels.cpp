// Radix-2 decimation-in-time transforms on interleaved complex floats, with
// the stages grouped as: bit reversal fused with the span-1 butterflies, a
// prologue of 0, 1 or 2 stages so that the rest is a multiple of three, then
// radix-8 passes of three stages each, all twiddles of those from the
// quarter-wave cosine table.
#include "fft/FourierTransform.h"
#include "fft/fft_kernels.h"
#include "fft/fft_tables.h"
#include "simd/simd_level.h"

#include <cmath>

#if TRALVO_HAVE_SSE2
#include <emmintrin.h>
#endif

const int64_t fft_powers_of_two[21] = {
    1, 2, 4, 8, 16, 32, 64,
    128, 256, 512, 1024, 2048, 4096, 8192,
    16384, 32768, 65536, 131072, 262144, 524288, 1048576,
};

const uint8_t fft_reversed_bytes[256] = {
    0x00, 0x80, 0x40, 0xc0, 0x20, 0xa0, 0x60, 0xe0, 0x10, 0x90, 0x50, 0xd0, 0x30, 0xb0, 0x70, 0xf0,
    0x08, 0x88, 0x48, 0xc8, 0x28, 0xa8, 0x68, 0xe8, 0x18, 0x98, 0x58, 0xd8, 0x38, 0xb8, 0x78, 0xf8,
    0x04, 0x84, 0x44, 0xc4, 0x24, 0xa4, 0x64, 0xe4, 0x14, 0x94, 0x54, 0xd4, 0x34, 0xb4, 0x74, 0xf4,
    0x0c, 0x8c, 0x4c, 0xcc, 0x2c, 0xac, 0x6c, 0xec, 0x1c, 0x9c, 0x5c, 0xdc, 0x3c, 0xbc, 0x7c, 0xfc,
    0x02, 0x82, 0x42, 0xc2, 0x22, 0xa2, 0x62, 0xe2, 0x12, 0x92, 0x52, 0xd2, 0x32, 0xb2, 0x72, 0xf2,
    0x0a, 0x8a, 0x4a, 0xca, 0x2a, 0xaa, 0x6a, 0xea, 0x1a, 0x9a, 0x5a, 0xda, 0x3a, 0xba, 0x7a, 0xfa,
    0x06, 0x86, 0x46, 0xc6, 0x26, 0xa6, 0x66, 0xe6, 0x16, 0x96, 0x56, 0xd6, 0x36, 0xb6, 0x76, 0xf6,
    0x0e, 0x8e, 0x4e, 0xce, 0x2e, 0xae, 0x6e, 0xee, 0x1e, 0x9e, 0x5e, 0xde, 0x3e, 0xbe, 0x7e, 0xfe,
    0x01, 0x81, 0x41, 0xc1, 0x21, 0xa1, 0x61, 0xe1, 0x11, 0x91, 0x51, 0xd1, 0x31, 0xb1, 0x71, 0xf1,
    0x09, 0x89, 0x49, 0xc9, 0x29, 0xa9, 0x69, 0xe9, 0x19, 0x99, 0x59, 0xd9, 0x39, 0xb9, 0x79, 0xf9,
    0x05, 0x85, 0x45, 0xc5, 0x25, 0xa5, 0x65, 0xe5, 0x15, 0x95, 0x55, 0xd5, 0x35, 0xb5, 0x75, 0xf5,
    0x0d, 0x8d, 0x4d, 0xcd, 0x2d, 0xad, 0x6d, 0xed, 0x1d, 0x9d, 0x5d, 0xdd, 0x3d, 0xbd, 0x7d, 0xfd,
    0x03, 0x83, 0x43, 0xc3, 0x23, 0xa3, 0x63, 0xe3, 0x13, 0x93, 0x53, 0xd3, 0x33, 0xb3, 0x73, 0xf3,
    0x0b, 0x8b, 0x4b, 0xcb, 0x2b, 0xab, 0x6b, 0xeb, 0x1b, 0x9b, 0x5b, 0xdb, 0x3b, 0xbb, 0x7b, 0xfb,
    0x07, 0x87, 0x47, 0xc7, 0x27, 0xa7, 0x67, 0xe7, 0x17, 0x97, 0x57, 0xd7, 0x37, 0xb7, 0x77, 0xf7,
    0x0f, 0x8f, 0x4f, 0xcf, 0x2f, 0xaf, 0x6f, 0xef, 0x1f, 0x9f, 0x5f, 0xdf, 0x3f, 0xbf, 0x7f, 0xff,
};

namespace {

constexpr float kSqrtHalf = 0.70710677f;
constexpr double kTwoPi = 6.283185307179586;

// Twiddles of a radix-8 pass are prepared for up to this many butterfly
// positions at a time (a small stack block, reused across the groups).
constexpr long kTwiddleBlock = 64;

struct Twiddle {
    float c, s;
};

// cos and sin of 2πm/N for 0 <= m < N/2 from the quarter-wave table, also
// at m = 0 and m = N/4: there T[N/4] (about 6e-17) stands for the zero.
inline Twiddle table_twiddle(const float *table, long m, long quarter)
{
    if (m <= quarter) return {table[m], table[quarter - m]};
    return {-table[2 * quarter - m], table[m - quarter]};
}

// a, b <- a + t, a − t.
inline void combine(float *a, float *b, float tr, float ti)
{
    b[0] = a[0] - tr;
    b[1] = a[1] - ti;
    a[0] = a[0] + tr;
    a[1] = a[1] + ti;
}

// a, b <- a + b·w, a − b·w with w = c − i·s (forward) or c + i·s (inverse).
template <bool Inverse>
inline void butterfly(float *a, float *b, Twiddle w)
{
    float tr, ti;
    if (Inverse) {
        tr = b[0] * w.c - b[1] * w.s;
        ti = b[1] * w.c + b[0] * w.s;
    } else {
        tr = b[0] * w.c + b[1] * w.s;
        ti = b[1] * w.c - b[0] * w.s;
    }
    combine(a, b, tr, ti);
}

// Twiddle 1: t = b.
inline void butterfly_one(float *a, float *b)
{
    combine(a, b, b[0], b[1]);
}

// Twiddle −i (forward) or +i (inverse): t = b·(∓i), a swap and a negation.
template <bool Inverse>
inline void butterfly_quarter(float *a, float *b)
{
    float tr = Inverse ? -b[1] : b[1];
    float ti = Inverse ? b[0] : -b[0];
    combine(a, b, tr, ti);
}

// Twiddle √½(1 ∓ i) (k = 1 of span 4), factored: one product per part.
template <bool Inverse>
inline void butterfly_eighth(float *a, float *b)
{
    float tr, ti;
    if (Inverse) {
        tr = (b[0] - b[1]) * kSqrtHalf;
        ti = (b[0] + b[1]) * kSqrtHalf;
    } else {
        tr = (b[0] + b[1]) * kSqrtHalf;
        ti = (b[1] - b[0]) * kSqrtHalf;
    }
    combine(a, b, tr, ti);
}

// Twiddle −√½(1 ± i) (k = 3 of span 4), factored.
template <bool Inverse>
inline void butterfly_three_eighths(float *a, float *b)
{
    float tr, ti;
    if (Inverse) {
        tr = -((b[0] + b[1]) * kSqrtHalf);
        ti = (b[0] - b[1]) * kSqrtHalf;
    } else {
        tr = (b[1] - b[0]) * kSqrtHalf;
        ti = -((b[0] + b[1]) * kSqrtHalf);
    }
    combine(a, b, tr, ti);
}

// out[p], out[p+1] = (x[j] + x[j + N/2], x[j] − x[j + N/2]) · scale for
// p = rev(j); the inverse passes scale = (float)(1/N), the forward none.
template <bool Scaled>
inline void reversed_pair(float *data, const float *in0, const float *in1, long p, float scale)
{
    float ar = in0[0], ai = in0[1], br = in1[0], bi = in1[1];
    float *out = data + 2 * p;
    if (Scaled) {
        out[0] = (ar + br) * scale;
        out[1] = (ai + bi) * scale;
        out[2] = (ar - br) * scale;
        out[3] = (ai - bi) * scale;
    } else {
        out[0] = ar + br;
        out[1] = ai + bi;
        out[2] = ar - br;
        out[3] = ai - bi;
    }
}

// Bit-reversal permutation fused with the span-1 butterflies. For even
// j < N/2 with r = rev(j), inputs j, j+1, j+N/2, j+N/2+1 feed exactly the
// outputs r, r+1, r+N/2, r+N/2+1, so the quadruples of j and r are swapped.
template <bool Scaled>
void bit_reverse_first_stage(float *data, long log2Size, float scale)
{
    const long half = (long)fft_powers_of_two[log2Size - 1];
    for (long j = 0; j < half; j += 2) {
        const long r = reverse_low_bits(j, log2Size);
        if (r < j) continue;
        float x[8], y[8];
        const long quad[4] = {j, j + 1, j + half, j + half + 1};
        const long rquad[4] = {r, r + 1, r + half, r + half + 1};
        for (int q = 0; q < 4; ++q) {
            x[2 * q] = data[2 * quad[q]];
            x[2 * q + 1] = data[2 * quad[q] + 1];
            y[2 * q] = data[2 * rquad[q]];
            y[2 * q + 1] = data[2 * rquad[q] + 1];
        }
        // inputs (j, j+N/2) -> r, r+1; (j+1, j+1+N/2) -> r+N/2, r+N/2+1
        reversed_pair<Scaled>(data, x + 0, x + 4, r, scale);
        reversed_pair<Scaled>(data, x + 2, x + 6, r + half, scale);
        if (r != j) {
            reversed_pair<Scaled>(data, y + 0, y + 4, j, scale);
            reversed_pair<Scaled>(data, y + 2, y + 6, j + half, scale);
        }
    }
}

// One radix-2 stage of span 2 (twiddles 1 and ∓i).
template <bool Inverse>
void span2_stage(float *data, long n)
{
    for (long g = 0; g < n; g += 4) {
        float *x = data + 2 * g;
        butterfly_one(x + 0, x + 4);
        butterfly_quarter<Inverse>(x + 2, x + 6);
    }
}

// The stages of span 2 and 4 in one pass over groups of 8 points.
template <bool Inverse>
void span2_and4_pass(float *data, long n)
{
    for (long g = 0; g < n; g += 8) {
        float *x = data + 2 * g;
        butterfly_one(x + 0, x + 4);
        butterfly_quarter<Inverse>(x + 2, x + 6);
        butterfly_one(x + 8, x + 12);
        butterfly_quarter<Inverse>(x + 10, x + 14);

        butterfly_one(x + 0, x + 8);
        butterfly_eighth<Inverse>(x + 2, x + 10);
        butterfly_quarter<Inverse>(x + 4, x + 12);
        butterfly_three_eighths<Inverse>(x + 6, x + 14);
    }
}

// The seven twiddles of butterfly position j in a radix-8 pass of first
// span s: w[0] for span s, w[1..2] for span 2s, w[3..6] for span 4s.
inline void pass_twiddles(Twiddle *w, const float *table, long j, long s, long stride, long quarter)
{
    w[0] = table_twiddle(table, j * 4 * stride, quarter);
    w[1] = table_twiddle(table, j * 2 * stride, quarter);
    w[2] = table_twiddle(table, (j + s) * 2 * stride, quarter);
    for (long q = 0; q < 4; ++q) w[3 + q] = table_twiddle(table, (j + q * s) * stride, quarter);
}

// Three radix-2 stages of spans s, 2s and 4s on the eight points
// x[j + k·s], k = 0..7, held in registers.
template <bool Inverse>
inline void radix8_butterflies(float *x, long s, const Twiddle *w)
{
    float v[16];  // unrolled copies keep the eight points in registers
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        v[2 * k] = x[2 * k * s];
        v[2 * k + 1] = x[2 * k * s + 1];
    }
    butterfly<Inverse>(v + 0, v + 2, w[0]);   // span s
    butterfly<Inverse>(v + 4, v + 6, w[0]);
    butterfly<Inverse>(v + 8, v + 10, w[0]);
    butterfly<Inverse>(v + 12, v + 14, w[0]);
    butterfly<Inverse>(v + 0, v + 4, w[1]);   // span 2s
    butterfly<Inverse>(v + 2, v + 6, w[2]);
    butterfly<Inverse>(v + 8, v + 12, w[1]);
    butterfly<Inverse>(v + 10, v + 14, w[2]);
    butterfly<Inverse>(v + 0, v + 8, w[3]);   // span 4s
    butterfly<Inverse>(v + 2, v + 10, w[4]);
    butterfly<Inverse>(v + 4, v + 12, w[5]);
    butterfly<Inverse>(v + 6, v + 14, w[6]);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        x[2 * k * s] = v[2 * k];
        x[2 * k * s + 1] = v[2 * k + 1];
    }
}

#if TRALVO_HAVE_SSE2
// Two neighbouring butterfly positions j, j + 1 side by side: one vector
// holds (re, im) of both. The products and sums are those of butterfly, lane
// by lane (a − b is a + (−b) bit for bit), so the results are identical.
struct TwiddlePair {
    __m128 c, s;
};

inline TwiddlePair make_twiddle_pair(Twiddle first, Twiddle second)
{
    return {_mm_setr_ps(first.c, first.c, second.c, second.c), _mm_setr_ps(first.s, first.s, second.s, second.s)};
}

template <bool Inverse>
inline void butterfly_pair(__m128 &a, __m128 &b, const TwiddlePair &w)
{
    // Forward t = (re·c + im·s, im·c − re·s); inverse the s terms negated.
    const __m128 negate = Inverse ? _mm_castsi128_ps(_mm_setr_epi32((int)0x80000000, 0, (int)0x80000000, 0))
                                  : _mm_castsi128_ps(_mm_setr_epi32(0, (int)0x80000000, 0, (int)0x80000000));
    const __m128 swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 t = _mm_add_ps(_mm_mul_ps(b, w.c), _mm_xor_ps(_mm_mul_ps(swapped, w.s), negate));
    b = _mm_sub_ps(a, t);
    a = _mm_add_ps(a, t);
}

// radix8_butterflies for positions j and j + 1; w holds their seven pairs.
template <bool Inverse>
inline void radix8_butterflies_pair(float *x, long s, const TwiddlePair *w)
{
    __m128 v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm_loadu_ps(x + 2 * k * s);
    butterfly_pair<Inverse>(v[0], v[1], w[0]);  // span s
    butterfly_pair<Inverse>(v[2], v[3], w[0]);
    butterfly_pair<Inverse>(v[4], v[5], w[0]);
    butterfly_pair<Inverse>(v[6], v[7], w[0]);
    butterfly_pair<Inverse>(v[0], v[2], w[1]);  // span 2s
    butterfly_pair<Inverse>(v[1], v[3], w[2]);
    butterfly_pair<Inverse>(v[4], v[6], w[1]);
    butterfly_pair<Inverse>(v[5], v[7], w[2]);
    butterfly_pair<Inverse>(v[0], v[4], w[3]);  // span 4s
    butterfly_pair<Inverse>(v[1], v[5], w[4]);
    butterfly_pair<Inverse>(v[2], v[6], w[5]);
    butterfly_pair<Inverse>(v[3], v[7], w[6]);
    for (int k = 0; k < 8; ++k) _mm_storeu_ps(x + 2 * k * s, v[k]);
}

// The radix-8 pass two positions at a time; s is a power of two ≥ 2.
template <bool Inverse>
void radix8_pass_pairs(float *data, long n, long s, const float *table)
{
    const long quarter = n / 4;
    const long stride = n / (8 * s);
    Twiddle w[2][7];
    TwiddlePair pairs[kTwiddleBlock / 2][7];
    for (long j0 = 0; j0 < s; j0 += kTwiddleBlock) {
        const long j1 = j0 + kTwiddleBlock < s ? j0 + kTwiddleBlock : s;
        for (long j = j0; j < j1; j += 2) {
            pass_twiddles(w[0], table, j, s, stride, quarter);
            pass_twiddles(w[1], table, j + 1, s, stride, quarter);
            for (int q = 0; q < 7; ++q) pairs[(j - j0) / 2][q] = make_twiddle_pair(w[0][q], w[1][q]);
        }
        for (long g = 0; g < n; g += 8 * s)
            for (long j = j0; j < j1; j += 2)
                radix8_butterflies_pair<Inverse>(data + 2 * (g + j), s, pairs[(j - j0) / 2]);
    }
}
#endif

// One radix-8 pass of first span s over n points, one position at a time.
template <bool Inverse>
void radix8_pass_scalar(float *data, long n, long s, const float *table)
{
    const long quarter = n / 4;
    const long stride = n / (8 * s);
    Twiddle w[kTwiddleBlock][7];
    for (long j0 = 0; j0 < s; j0 += kTwiddleBlock) {
        const long j1 = j0 + kTwiddleBlock < s ? j0 + kTwiddleBlock : s;
        for (long j = j0; j < j1; ++j) pass_twiddles(w[j - j0], table, j, s, stride, quarter);
        for (long g = 0; g < n; g += 8 * s)
            for (long j = j0; j < j1; ++j) radix8_butterflies<Inverse>(data + 2 * (g + j), s, w[j - j0]);
    }
}

template <bool Inverse>
void radix8_pass(float *data, long n, long s, const float *table, bool scalar)
{
#if TRALVO_HAVE_SSE2
    if (!scalar) {
        radix8_pass_pairs<Inverse>(data, n, s, table);
        return;
    }
#endif
    (void)scalar;
    radix8_pass_scalar<Inverse>(data, n, s, table);
}

template <bool Inverse>
void transform(float *data, long log2Size, const float *table, bool scalar)
{
    const long n = (long)fft_powers_of_two[log2Size];
    if (Inverse)
        bit_reverse_first_stage<true>(data, log2Size, (float)(1.0 / (double)n));
    else
        bit_reverse_first_stage<false>(data, log2Size, 1.0f);

    const long r = (log2Size - 1) % 3;
    if (r == 1) span2_stage<Inverse>(data, n);
    if (r == 2) span2_and4_pass<Inverse>(data, n);
    for (long s = fft_powers_of_two[1 + r]; s < n; s *= 8) radix8_pass<Inverse>(data, n, s, table, scalar);
}

template <bool Inverse>
void transform_all(float *data, long log2Size, long count, const float *table, bool scalar)
{
    if (log2Size < kFftMinLog2Size || log2Size > kFftMaxLog2Size) return;
    const long floats = 2 * (long)fft_powers_of_two[log2Size];
    for (long i = 0; i < count; ++i) transform<Inverse>(data + floats * i, log2Size, table, scalar);
}

}  // namespace

void cfft_forward(float *data, long log2Size, long count, const float *table)
{
    transform_all<false>(data, log2Size, count, table, false);
}

void cfft_inverse(float *data, long log2Size, long count, const float *table)
{
    transform_all<true>(data, log2Size, count, table, false);
}

void cfft_forward_scalar(float *data, long log2Size, long count, const float *table)
{
    transform_all<false>(data, log2Size, count, table, true);
}

void cfft_inverse_scalar(float *data, long log2Size, long count, const float *table)
{
    transform_all<true>(data, log2Size, count, table, true);
}

long cos_table_init(long *log2Size, long size, float *table)
{
    // A size below 1 has no logarithm; it is recorded as 0 and refused.
    const long p = size >= 1 ? (long)(std::log((double)size) / std::log(2.0) + 0.5) : 0;
    *log2Size = p;
    if (p < kFftMinLog2Size || p > kFftMaxLog2Size || size != (long)fft_powers_of_two[p]) return 1;
    const double inverseSize = 1.0 / (double)size;
    for (long k = 0; k <= size / 4; ++k) table[k] = (float)std::cos((double)k * kTwoPi * inverseSize);
    return 0;
}
