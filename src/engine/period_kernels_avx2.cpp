// The lag kernels with AVX2: one lag per lane, up to kMaxVectors vectors of
// running sums in flight, each lane summing its terms in the one-lag order.
#include "engine/period_kernels.h"

#if TRALVO_HAVE_AVX2
#include <immintrin.h>

namespace {

constexpr int64_t kLanes = 8;
constexpr int kMaxVectors = 4;

// Overwrites out[0 .. 8V) with the sums for lags lag .. lag + 8V − 1, or zeros when lo ≥ hi.
// Samples up to s[hi + lag + 8V − 2] must be readable.
template <int V>
TRALVO_TARGET_AVX2 void amdf_lags_avx2(const float *s, int64_t lo, int64_t hi, int64_t lag, float *out)
{
    // Clearing the sign bit of each lane gives the absolute value without a branch.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 sums[V];
    _Pragma("GCC unroll 4")
    for (int v = 0; v < V; ++v) sums[v] = _mm256_setzero_ps();
    for (int64_t k = lo; k < hi; ++k) {
        const __m256 x = _mm256_set1_ps(s[k]);
        // Lane i of vector v reads y[8v + i], so it stays with lag + 8v + i for the whole loop.
        // The start moves by one sample per k, hence the unaligned loads.
        const float *y = s + k + lag;
        _Pragma("GCC unroll 4")
        for (int v = 0; v < V; ++v)
            sums[v] = _mm256_add_ps(sums[v],
                                    _mm256_and_ps(_mm256_sub_ps(x, _mm256_loadu_ps(y + kLanes * v)), magnitude));
    }
    _Pragma("GCC unroll 4")
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(out + kLanes * v, sums[v]);
}

template <int V>
TRALVO_TARGET_AVX2 void autocorrelation_lags_avx2(const float *x, int64_t n, int64_t lag, float *acf)
{
    constexpr int64_t width = kLanes * V;
    __m256 sums[V];
    _Pragma("GCC unroll 4")
    for (int v = 0; v < V; ++v) sums[v] = _mm256_setzero_ps();
    // With n = 100, lag = 8 and width = 32, common is 60. The furthest load is then x[59 + 8 + 31]
    // = x[98], which is n − 2, so the excluded last value is not touched.
    const int64_t common = n - lag - width > 0 ? n - lag - width : 0;  // terms of every lag
    for (int64_t k = 0; k < common; ++k) {
        const __m256 xk = _mm256_set1_ps(x[k]);
        const float *y = x + k + lag;
        // The product is rounded before it is added, as in the one-lag sum; a fused multiply-add
        // would round once and could give other bits.
        _Pragma("GCC unroll 4")
        for (int v = 0; v < V; ++v)
            sums[v] = _mm256_add_ps(sums[v], _mm256_mul_ps(xk, _mm256_loadu_ps(y + kLanes * v)));
    }
    _Pragma("GCC unroll 4")
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(acf + kLanes * v, sums[v]);
    // Must follow the store, because it adds to the partial sums in acf. In the example above, lag
    // 8 still lacks k = 60 .. 90, while lag 39 is already complete.
    finish_autocorrelation_sums(x, n, lag, common, width, acf);
}

// Blocks of V vectors' lags over [0, count), the last block moved back to
// end at count (count ≥ its width).
template <int V>
TRALVO_TARGET_AVX2 void amdf_blocks_avx2(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count,
                                         float *out)
{
    constexpr int64_t width = kLanes * V;
    for (int64_t i = 0; i < count; i += width) {
        // For count = 70 and width = 32 the blocks start at 0, 32 and 38. Lags 38 .. 63 are
        // computed twice, which is harmless as each block overwrites its outputs.
        const int64_t at = i + width <= count ? i : count - width;
        amdf_lags_avx2<V>(s, lo, hi, first + at, out + at);
    }
}

template <int V>
TRALVO_TARGET_AVX2 void autocorrelation_blocks_avx2(const float *x, int64_t n, int64_t count, float *acf)
{
    constexpr int64_t width = kLanes * V;
    for (int64_t i = 0; i < count; i += width) {
        // The offset serves as the lag too, since acf[0] belongs to lag 0.
        const int64_t at = i + width <= count ? i : count - width;
        autocorrelation_lags_avx2<V>(x, n, at, acf + at);
    }
}

}  // namespace

TRALVO_TARGET_AVX2 void amdf_sums_avx2(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count,
                                       float *out)
{
    static_assert(kMaxVectors == 4, "one case per vector count");
    // Picks the widest block that fits in count, so moving the last block back cannot give a
    // negative offset. A count of 20 selects two vectors, with blocks at 0 and 4; below 8 not even
    // one vector fits.
    switch (count / kLanes) {
    case 0: amdf_sums_scalar(s, lo, hi, first, count, out); break;
    case 1: amdf_blocks_avx2<1>(s, lo, hi, first, count, out); break;
    case 2: amdf_blocks_avx2<2>(s, lo, hi, first, count, out); break;
    case 3: amdf_blocks_avx2<3>(s, lo, hi, first, count, out); break;
    default: amdf_blocks_avx2<4>(s, lo, hi, first, count, out); break;
    }
}

TRALVO_TARGET_AVX2 void autocorrelation_sums_avx2(const float *x, int64_t n, int64_t count, float *acf)
{
    switch (count / kLanes) {
    case 0: autocorrelation_sums_scalar(x, n, count, acf); break;
    case 1: autocorrelation_blocks_avx2<1>(x, n, count, acf); break;
    case 2: autocorrelation_blocks_avx2<2>(x, n, count, acf); break;
    case 3: autocorrelation_blocks_avx2<3>(x, n, count, acf); break;
    // Reached from 32 lags up; longer runs take more blocks, not wider ones.
    default: autocorrelation_blocks_avx2<4>(x, n, count, acf); break;
    }
}

#endif
