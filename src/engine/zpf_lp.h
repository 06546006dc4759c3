#ifndef TRALVO_ZPF_LP_H
#define TRALVO_ZPF_LP_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

// Zero-phase second-order low-pass: filters data[0 .. n) in place, running
// the biquad forward and backward `passes` times (0: forward only, < 0: no
// filtering) over the data framed by n zeros on either side. Takes a
// temporary buffer of 3n floats.
inline void zpf_lp(float *data, long n, float cutoff, float q, float rate, long passes);

// zpf_lp with the caller's work buffer instead of a temporary one, for use
// while processing: the same bits in data, no allocation. `work` has room
// for 3n floats and does not overlap data; its contents on entry do not
// matter, and on return they are scratch.
inline void zpf_lp(float *data, long n, float cutoff, float q, float rate, long passes, float *work);

// Parabolic approximation of sin x on [-π, π]; exact at 0, ±π/2, ±π.
float fast_sin(float x);

// -- implementation --

struct ZpfBiquad {
    float b0, b1, b2, a1, a2;
};

inline float zpf_biquad_step(const ZpfBiquad &f, float x0, float x1, float x2, float y1, float y2)
{
    return f.b0 * x0 + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
}

// Runs the section over x[0 .. n) in place, from the first element up
// (step 1) or from the last down (step −1), from zero state.
inline void zpf_biquad_pass(const ZpfBiquad &f, float *x, long n, int step)
{
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    long j = step > 0 ? 0 : n - 1;
    for (long i = 0; i < n; ++i, j += step) {
        const float x0 = x[j];
        const float y0 = zpf_biquad_step(f, x0, x1, x2, y1, y2);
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

// Whether the section maps a +0 input from zero state to +0. Then its state
// stays zero over a run of +0 inputs, every output there is +0, and a pass
// may start after the run. That holds when b0, b1 and b2 are finite and not
// negative (their products with +0 are +0) and a1, a2 are finite, of either
// sign (+0 − (±0) is +0): for q > 0 the design gives b0 = b2 ≥ 0 and
// b1 ≥ 0 (1 − cos ω ≥ 0, k > 0). The test itself decides for any q.
inline bool zpf_zero_run_stays_zero(const ZpfBiquad &f)
{
    const float y = zpf_biquad_step(f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    return y == 0.0f && !std::signbit(y);
}

// The passes over work = n zeros, data, n zeros, less what cannot change the
// middle third: the first forward pass starts at n when the leading zeros
// leave the state zero; the last backward pass stops at n, since nothing
// reads its outputs below n; a lone forward pass stops at 2n.
inline void zpf_lp(float *data, long n, float cutoff, float q, float rate, long passes, float *work)
{
    if (n <= 0 || passes < 0) return;
    if ((uint64_t)n > SIZE_MAX / (3 * sizeof(float))) return;
    const ZpfBiquad f = zpf_design(cutoff, q, rate);
    const size_t third = (size_t)n;
    std::memset(work, 0, sizeof(float) * third);
    std::memcpy(work + n, data, sizeof(float) * third);
    std::memset(work + 2 * n, 0, sizeof(float) * third);
    const long start = zpf_zero_run_stays_zero(f) ? n : 0;
    if (passes == 0) zpf_biquad_pass(f, work + start, 2 * n - start, 1);
    for (long p = 0; p < passes; ++p) {
        const long from = p == 0 ? start : 0;
        zpf_biquad_pass(f, work + from, 3 * n - from, 1);
        if (p + 1 < passes)
            zpf_biquad_pass(f, work, 3 * n, -1);
        else
            zpf_biquad_pass(f, work + n, 2 * n, -1);
    }
    std::memcpy(data, work + n, sizeof(float) * third);
}

// When the 3n-float work buffer cannot be had (allocation failure, or 3n
// floats beyond the address space), data is left unchanged.
inline void zpf_lp(float *data, long n, float cutoff, float q, float rate, long passes)
{
    if (n <= 0) return;
    if ((uint64_t)n > SIZE_MAX / (3 * sizeof(float))) return;
    float *work = new (std::nothrow) float[3 * (size_t)n];
    if (work == nullptr) return;
    zpf_lp(data, n, cutoff, q, rate, passes, work);
    delete[] work;
}

#endif
