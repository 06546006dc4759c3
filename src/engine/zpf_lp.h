#ifndef TRALVO_ZPF_LP_H
#define TRALVO_ZPF_LP_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

// Zero-phase second-order low-pass: filters data[0 .. n) in place, running
// the biquad forward and backward `passes` times (0: forward only, < 0: no
// filtering). Takes a temporary buffer of 3n floats.
inline void zpf_lp(float *data, long n, float cutoff, float q, float rate, long passes);

// Parabolic approximation of sin x on [-π, π]; exact at 0, ±π/2, ±π.
float fast_sin(float x);

// -- implementation --

struct ZpfBiquad {
    float b0, b1, b2, a1, a2;
};

// Runs the section over x[0 .. n) in place, from the first element up
// (step 1) or from the last down (step −1), from zero state.
inline void zpf_biquad_pass(const ZpfBiquad &f, float *x, long n, int step)
{
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    long j = step > 0 ? 0 : n - 1;
    for (long i = 0; i < n; ++i, j += step) {
        const float x0 = x[j];
        const float y0 = f.b0 * x0 + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        x[j] = y0;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
}

// Low-pass coefficients; the cutoff is held within [10, rate / 2 − 10].
inline ZpfBiquad zpf_design(float cutoff, float q, float rate)
{
    float fc = rate * 0.5f - 10.0f;
    if (cutoff < fc) fc = cutoff;
    if (fc < 10.0f) fc = 10.0f;
    const float omega = (float)((double)fc * 6.283185307179586 / (double)rate);
    const float c = cosf(omega);
    const float sn = sinf(omega);
    const float alpha = (float)((double)sn / (2.0 * (double)q));
    const float k = 1.0f / (alpha + 1.0f);
    ZpfBiquad f;
    f.b0 = (1.0f - c) * 0.5f * k;
    f.b1 = (1.0f - c) * k;
    f.b2 = f.b0;
    f.a1 = (-2.0f * c) * k;
    f.a2 = (1.0f - alpha) * k;
    return f;
}

// When the 3n-float work buffer cannot be had (allocation failure, or 3n
// floats beyond the address space), data is left unchanged.
inline void zpf_lp(float *data, long n, float cutoff, float q, float rate, long passes)
{
    if (n <= 0) return;
    if ((uint64_t)n > SIZE_MAX / (3 * sizeof(float))) return;
    const ZpfBiquad f = zpf_design(cutoff, q, rate);
    const long total = 3 * n;
    float *work = new (std::nothrow) float[(size_t)total];
    if (work == nullptr) return;
    std::memset(work, 0, sizeof(float) * (size_t)total);
    std::memcpy(work + n, data, sizeof(float) * (size_t)n);
    if (passes == 0) zpf_biquad_pass(f, work, total, 1);
    for (long p = 0; p < passes; ++p) {
        zpf_biquad_pass(f, work, total, 1);
        zpf_biquad_pass(f, work, total, -1);
    }
    std::memcpy(data, work + n, sizeof(float) * (size_t)n);
    delete[] work;
}

#endif
