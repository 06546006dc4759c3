#ifndef TRALVO_CONVERSIONS_H
#define TRALVO_CONVERSIONS_H

#include <cmath>
#include <cstdint>

// Truncation toward zero to signed 64 bits that saturates at the ends of the
// range (±inf included) and gives 0 for NaN, so no conversion is undefined.
// Exact for float and double arguments, which widen to long double unchanged.
inline int64_t saturating_int64(long double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0L) return INT64_MAX;
    if (value <= -9223372036854775808.0L) return INT64_MIN;
    return static_cast<int64_t>(value);
}

#endif
