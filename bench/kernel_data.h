#ifndef TRALVO_BENCH_KERNEL_DATA_H
#define TRALVO_BENCH_KERNEL_DATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The engine's rate; the kernels are measured at it.
constexpr float kBenchRate = 44100.0f;

// `count` samples at 44100 Hz: a 220 Hz tone with eight harmonics, tones at
// 1375 and 3100 Hz and uniform noise 26 dB below, peak under 1. The same
// seed gives the same values.
std::vector<float> noise_and_tones(size_t count, uint32_t seed);

// The real signal of noise_and_tones as 2 * count interleaved complex
// values with zero imaginary parts, as the engine hands frames to its
// transform.
std::vector<float> complex_frame(size_t count, uint32_t seed);

// Copies count floats with a plain loop, never through memcpy: the
// benchmarks refresh their in-place data with it, and on some machines
// glibc's memcpy of 8 KiB and more (its `rep movsb` path) costs more than
// the kernel under measurement.
void copy_floats(float *destination, const float *source, size_t count);

#endif
