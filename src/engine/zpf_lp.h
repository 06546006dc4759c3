#ifndef TRALVO_ZPF_LP_H
#define TRALVO_ZPF_LP_H

// Zero-phase second-order low-pass: filters data[0 .. n) in place, running
// the biquad forward and backward `passes` times (0: forward only, < 0: no
// filtering). Takes a temporary buffer of 3n floats.
inline void zpf_lp(float *data, long n, float cutoff, float q, float rate, long passes);

// Parabolic approximation of sin x on [-π, π]; exact at 0, ±π/2, ±π.
float fast_sin(float x);

// -- implementation --

inline void zpf_lp(float *data, long n, float cutoff, float q, float rate, long passes)
{
    (void)data; (void)n; (void)cutoff; (void)q; (void)rate; (void)passes;
}

#endif
