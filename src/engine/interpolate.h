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

#endif
