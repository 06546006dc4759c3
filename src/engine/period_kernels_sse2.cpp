// The lag kernels with SSE2: one lag per lane, up to kMaxVectors vectors of
// running sums in flight, each lane summing its terms in the one-lag order.
#include "engine/period_kernels.h"

#if TRALVO_HAVE_SSE2
#include <emmintrin.h>

namespace {

constexpr int64_t kLanes = 4;
// At most 16 lags share one pass over the samples; a larger value would need further cases in both
// switches.
constexpr int kMaxVectors = 4;

// V is a compile-time count, so the inner loops have a fixed length and can be unrolled. Each call
// replaces out[0 .. 4V), and reads samples up to s[hi + lag + 4V − 2].
template <int V>
void amdf_lags_sse2(const float *s, int64_t lo, int64_t hi, int64_t lag, float *out)
{
    // All bits but the sign, to turn each difference into its magnitude.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 sums[V];
    _Pragma("GCC unroll 4")
    for (int v = 0; v < V; ++v) sums[v] = _mm_setzero_ps();
    for (int64_t k = lo; k < hi; ++k) {
        // One sample is compared with 4V consecutive later ones, which advances every lag by its
        // term k together and keeps each sum in increasing k.
        const __m128 x = _mm_set1_ps(s[k]);
        const float *y = s + k + lag;
        _Pragma("GCC unroll 4")
        for (int v = 0; v < V; ++v)
            sums[v] = _mm_add_ps(sums[v], _mm_and_ps(_mm_sub_ps(x, _mm_loadu_ps(y + kLanes * v)), magnitude));
    }
    _Pragma("GCC unroll 4")
    for (int v = 0; v < V; ++v) _mm_storeu_ps(out + kLanes * v, sums[v]);
}

// Lags of n − 1 and above have no terms and come out as 0: common is 0 and the finishing step adds
// nothing to them.
template <int V>
void autocorrelation_lags_sse2(const float *x, int64_t n, int64_t lag, float *acf)
{
    constexpr int64_t width = kLanes * V;
    __m128 sums[V];
    _Pragma("GCC unroll 4")
    for (int v = 0; v < V; ++v) sums[v] = _mm_setzero_ps();
    // This is the term count of the longest lag in the block. With n = 50, lag = 4 and width = 16
    // it is 30, and the last load ends at x[29 + 4 + 15] = x[48], or n − 2.
    const int64_t common = n - lag - width > 0 ? n - lag - width : 0;  // terms of every lag
    for (int64_t k = 0; k < common; ++k) {
        const __m128 xk = _mm_set1_ps(x[k]);
        const float *y = x + k + lag;
        // Multiply and add stay separate so that both roundings of the one-lag sum are kept.
        _Pragma("GCC unroll 4")
        for (int v = 0; v < V; ++v) sums[v] = _mm_add_ps(sums[v], _mm_mul_ps(xk, _mm_loadu_ps(y + kLanes * v)));
    }
    _Pragma("GCC unroll 4")
    for (int v = 0; v < V; ++v) _mm_storeu_ps(acf + kLanes * v, sums[v]);
    // Completes the shorter lags in place, so the vector sums have to be in acf first. In the
    // example above, lag 4 gains k = 30 .. 44 and lag 19 gains nothing.
    finish_autocorrelation_sums(x, n, lag, common, width, acf);
}

// Blocks of V vectors' lags over [0, count), the last block moved back to
// end at count (count ≥ its width).
template <int V>
void amdf_blocks_sse2(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count, float *out)
{
    constexpr int64_t width = kLanes * V;
    for (int64_t i = 0; i < count; i += width) {
        // A count of 37 with width 16 gives blocks at 0, 16 and 21; nothing is written past
        // out[36], and lags 21 .. 31 are simply stored again.
        const int64_t at = i + width <= count ? i : count - width;
        amdf_lags_sse2<V>(s, lo, hi, first + at, out + at);
    }
}

template <int V>
void autocorrelation_blocks_sse2(const float *x, int64_t n, int64_t count, float *acf)
{
    constexpr int64_t width = kLanes * V;
    for (int64_t i = 0; i < count; i += width) {
        // Moving the block back shifts the lag and the output position together, so acf[i] keeps
        // holding lag i.
        const int64_t at = i + width <= count ? i : count - width;
        autocorrelation_lags_sse2<V>(x, n, at, acf + at);
    }
}

}  // namespace

void amdf_sums_sse2(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count, float *out)
{
    static_assert(kMaxVectors == 4, "one case per vector count");
    // A count of 11 gives 2, so blocks of 8 lags start at 0 and 3. Counts below 4 go to the scalar
    // kernel, because the block functions need at least one full block.
    switch (count / kLanes) {
    case 0: amdf_sums_scalar(s, lo, hi, first, count, out); break;
    case 1: amdf_blocks_sse2<1>(s, lo, hi, first, count, out); break;
    case 2: amdf_blocks_sse2<2>(s, lo, hi, first, count, out); break;
    case 3: amdf_blocks_sse2<3>(s, lo, hi, first, count, out); break;
    default: amdf_blocks_sse2<4>(s, lo, hi, first, count, out); break;
    }
}

void autocorrelation_sums_sse2(const float *x, int64_t n, int64_t count, float *acf)
{
    // The same choice by width: 14 lags use three vectors, with blocks of 12 at 0 and 2, and from
    // 16 lags on the default case applies.
    switch (count / kLanes) {
    case 0: autocorrelation_sums_scalar(x, n, count, acf); break;
    case 1: autocorrelation_blocks_sse2<1>(x, n, count, acf); break;
    case 2: autocorrelation_blocks_sse2<2>(x, n, count, acf); break;
    case 3: autocorrelation_blocks_sse2<3>(x, n, count, acf); break;
    default: autocorrelation_blocks_sse2<4>(x, n, count, acf); break;
    }
}

#endif
