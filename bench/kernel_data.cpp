/*
 * Makes repeatable input for the kernel benchmarks. A real signal is summed sample by sample from
 * sines and seeded noise, and the complex frame is that same signal spread over the even slots of
 * a buffer twice as long.
 */
#include "kernel_data.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kToneHz = 220.0;
constexpr int kToneHarmonics = 8;
constexpr double kToneLevel = 0.3;
constexpr double kMidHz = 1375.0;
constexpr double kHighHz = 3100.0;
constexpr double kSideToneLevel = 0.12;
constexpr double kNoiseLevel = 0.05;

// Uniform in [-1, 1), from a linear congruential sequence.
double next_uniform(uint32_t &state)
{
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits give 0 to 16777215; dividing by 2^23 and subtracting 1 maps 0 to -1 and
    // 8388608 to 0.
    return (double)(state >> 8) / 8388608.0 - 1.0;
}

}  // namespace

std::vector<float> noise_and_tones(size_t count, uint32_t seed)
{
    std::vector<float> x(count);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        const double t = (double)i / (double)kBenchRate;
        double v = 0.0;
        for (int k = 1; k <= kToneHarmonics; ++k) v += kToneLevel / k * std::sin(kTwoPi * kToneHz * k * t);
        v += kSideToneLevel * std::sin(kTwoPi * kMidHz * t);
        v += kSideToneLevel * std::sin(kTwoPi * kHighHz * t + 1.0);
        v += kNoiseLevel * next_uniform(state);
        // The partials sum to at most about 0.815, the side tones to 0.24 and the noise to 0.05;
        // halving that 1.105 bounds the peak near 0.55.
        x[i] = (float)(0.5 * v);
    }
    return x;
}

std::vector<float> complex_frame(size_t count, uint32_t seed)
{
    const std::vector<float> real = noise_and_tones(count, seed);
    std::vector<float> frame(2 * count, 0.0f);
    // Only the real slots are written; the imaginary ones keep the zeros from construction.
    for (size_t i = 0; i < count; ++i) frame[2 * i] = real[i];
    return frame;
}

// GCC would turn the loop back into a memcpy call.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void copy_floats(float *destination, const float *source, size_t count)
{
    for (size_t i = 0; i < count; ++i) destination[i] = source[i];
}
