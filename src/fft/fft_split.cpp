/*
 * Sizes and fills the per-stage twiddle arrays that the split kernels read, and maps an
 * instruction set to its kernel and smallest transform.
 */
#include "fft/fft_split.h"

#include "fft/fft_tables.h"

namespace {

// Sizes below these leave a vector kernel's first pass with fewer residues
// than lanes.
constexpr long kSse2MinLog2Size = 5;
constexpr long kAvx2MinLog2Size = 6;

}  // namespace

long stage_twiddle_floats(long log2Size)
{
    // Each span S from 2 to N/2 takes 2S floats, which sums to 2(N − 2): for 8 points, 4 + 8 = 12.
    return 2 * ((long)fft_powers_of_two[log2Size] - 2);
}

long split_work_floats(long log2Size)
{
    return 2 * (long)fft_powers_of_two[log2Size];
}

void fill_stage_twiddles(float *twiddles, long log2Size, const float *table)
{
    const long n = (long)fft_powers_of_two[log2Size];
    const long quarter = n / 4;
    for (long span = 2; span < n; span *= 2) {
        float *cosines = twiddles + 2 * (span - 2);
        float *sines = cosines + span;
        for (long k = 0; k < span; ++k) {
            const long m = k * (n / (2 * span));
            // Angles past a quarter turn are mirrored into the table: with n = 16, span 4 and k =
            // 3, m is 6, giving cosine −table[2] and sine table[2].
            cosines[k] = m <= quarter ? table[m] : -table[2 * quarter - m];
            sines[k] = m <= quarter ? table[quarter - m] : table[m - quarter];
        }
    }
}

long split_min_log2_size(SimdLevel level)
{
    if (level == SimdLevel::kAvx2) return kAvx2MinLog2Size;
    if (level == SimdLevel::kSse2) return kSse2MinLog2Size;
    return kFftMinLog2Size;
}

SplitTransformKernel split_transform_kernel(SimdLevel level)
{
#if TRALVO_HAVE_AVX2
    if (level == SimdLevel::kAvx2) return split_transform_avx2;
#endif
#if TRALVO_HAVE_SSE2
    if (level == SimdLevel::kSse2) return split_transform_sse2;
#endif
    (void)level;
    return split_transform_scalar;
}
