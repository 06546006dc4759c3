#ifndef TRALVO_SIMD_LEVEL_H
#define TRALVO_SIMD_LEVEL_H

// Which explicit vector kernels a build has and a processor runs. Every
// vector kernel has a scalar twin that is always compiled and gives the same
// bits; a build with TRALVO_SCALAR defined compiles only the scalar twins.
//
// Kernels for AVX2 are marked TRALVO_TARGET_AVX2 and are only called after
// simd_level() reported kAvx2; the rest of the library stays plain x86-64
// (SSE2). No kernel uses FMA: products and sums stay separately rounded.

#if !defined(TRALVO_SCALAR) && defined(__SSE2__)
#define TRALVO_HAVE_SSE2 1
#else
#define TRALVO_HAVE_SSE2 0
#endif

#if !defined(TRALVO_SCALAR) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TRALVO_HAVE_AVX2 1
#define TRALVO_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TRALVO_HAVE_AVX2 0
#define TRALVO_TARGET_AVX2
#endif

enum class SimdLevel { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// The widest level that this build compiled and this processor (and its
// operating system) supports. Cheap; callers choose their kernels with it at
// set-up.
SimdLevel simd_level();

#endif
