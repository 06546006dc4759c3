/*
 * Picks the widest compiled kernel level, asking the processor about AVX2 at run time.
 */
#include "simd/simd_level.h"

SimdLevel simd_level()
{
#if TRALVO_HAVE_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
#endif
#if TRALVO_HAVE_SSE2
    return SimdLevel::kSse2;
#else
    return SimdLevel::kScalar;
#endif
}
