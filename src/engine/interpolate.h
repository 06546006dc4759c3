#ifndef TRALVO_INTERPOLATE_H
#define TRALVO_INTERPOLATE_H

#include <cstdint>

// x at the fractional position pos ≥ 0, linearly interpolated from x[k] and
// x[k + 1]: (1 − f)·x[k] in double, f·x[k + 1] in float, the sum in double.
inline float interpolate_linear(const float *x, float pos)
{
    const int64_t k = (int64_t)pos;
    const float f = pos - (float)k;
    return (float)((1.0 - (double)f) * (double)x[k] + (double)(f * x[k + 1]));
}

// out[c] = x at position c·r for c < count: out[0] = x[0], the others
// interpolate_linear at the position rounded to float from the double product.
inline void interpolate_linear_run(const float *x, int64_t count, double r, float *out)
{
    out[0] = x[0];
    for (int64_t c = 1; c < count; ++c) out[c] = interpolate_linear(x, (float)(r * (double)c));
}

#endif
