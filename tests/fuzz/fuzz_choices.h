#ifndef TRALVO_FUZZ_CHOICES_H
#define TRALVO_FUZZ_CHOICES_H

// The encoding of a fuzz program: opcodes, and the tables from which one
// byte picks an argument (with escapes to raw values), shared by the harness
// and the seed writer.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ByteReader.h"

enum class Op : uint8_t { Create, Destroy, SetProperty, GetProperty, Process, Reset, Query, Script, Free, SetFactorLive, Count };

// The four create functions.
enum class CreateKind : uint8_t { Planar, Interleaved, Multichannel, MultichannelInterleaved, Count };

// What one input callback call does with its request.
enum class Delivery : uint8_t {
    Full,            // the whole request while input remains, then the end
    Under,           // fewer frames than asked
    OverReport,      // the frames it has, reported as more than asked
    Negative,        // writes, then returns a negative count
    EndNow,          // writes nothing, returns 0
    EndAfterWriting, // writes the request, returns 0
    Count
};

// The samples the callback writes.
enum class Flavour : uint8_t {
    Clean,
    OneNaN,
    OnePlusInf,
    OneMinusInf,
    OneHuge,        // 1e30
    OneFloatMax,
    OneAboveLimit,  // the next float above 2^32
    OneAtLimit,     // -2^32 exactly, kept as it is
    OneDenormal,
    OneNegativeZero,
    RandomBits,     // every sample a random bit pattern
    AllNaN,
    Count
};

// A call of the interface that the callback makes on its own engine before
// it serves the request: the header forbids only TralvoDestroy there.
enum class Reentry : uint8_t {
    None,
    Queries,        // every getter and query
    ResetKeeping,
    ResetClearing,
    SetProperty,    // refused: processing has started
    Count
};

enum class FramesClass : uint8_t { Small, Medium, Large, Blocks, Zero, Negative, Typical, Count };

template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N])
{
    return N;
}

template <typename T, size_t N>
T pick(ByteReader &in, const T (&table)[N])
{
    return table[in.Byte() % N];
}

// The table index of `value`, for the seed writer.
template <typename T, size_t N>
uint8_t index_of(const T (&table)[N], T value)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<uint8_t>(i);
    return 0;
}

inline constexpr long kModes[] = {200, 201, 202, 203, 204, 205, 0, 199, 206, -1, LONG_MAX, LONG_MIN, 303};
inline constexpr long kQualities[] = {300, 301, 302, 303, 0, 299, 304, -1, LONG_MAX, LONG_MIN, 205};
// Engines of more than four channels cost too much per fuzz input; the
// refused counts cost nothing.
inline constexpr long kChannelCounts[] = {1, 1, 1, 1, 2, 2, 3, 4, 0, -1, 257, 256 * 1024, LONG_MAX, LONG_MIN};
inline constexpr long kPropertyIds[] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
                                        0,   99,  110, -1,  1000, LONG_MAX, LONG_MIN};
inline constexpr long kNegativeFrames[] = {-1, -2, -512, -4096, LONG_MIN, -LONG_MAX};
inline constexpr long kTypicalFrames[] = {64, 128, 256, 441, 512, 1000, 1024, 2048, 4096};
inline constexpr long kErrorCodes[] = {0, -1, -6, -7, -20, -21, -22, -23, -24, -25, -26, -108, 1, -2, -27, -107, LONG_MAX, LONG_MIN};
inline constexpr long kTuningCounts[] = {0, 1, 12, -1, LONG_MAX, LONG_MIN};
// Signal amplitudes, from denormal to the feeder's limit of 2^32.
inline constexpr float kAmplitudes[] = {0.5f, 1.0f, 0.0f, 1e-40f, 1e-30f, 4.0f, 65536.0f, 2147483648.0f, 4294967296.0f};

inline constexpr float kRates[] = {
    44100.0f, 48000.0f, 44100.5f, 47999.996f, 46000.0f, 44099.996f, 48000.004f, NAN, INFINITY, -INFINITY,
    0.0f,     -44100.0f, 96000.0f, 22050.0f,  FLT_MAX,  1e-40f};
// Table indexes past the rate table: a raw float, or one within the range.
inline constexpr size_t kRawRate = count_of(kRates);
inline constexpr size_t kRateChoices = kRawRate + 2;

inline constexpr long double kPropertyValues[] = {
    0.0L, -0.0L, 1.0L, -1.0L, 0.5L, 2.0L, 1.5L, 3.0L, 0.3L,
    static_cast<long double>(0.1), 0.1L, 0.0999L, 10.0L, 10.0001L, 12.0L, 100.0L,
    400.0L, 500.0L, 399.9L, 500.1L, 440.0L, 20.0L, 20.5L, 4096.0L, 4097.0L, 4095.9L, -4096.0L,
    1e30L, -1e30L, 9.3e18L, -9.3e18L, 18446744073709551616.0L,
    std::numeric_limits<long double>::quiet_NaN(), -std::numeric_limits<long double>::quiet_NaN(),
    std::numeric_limits<long double>::infinity(), -std::numeric_limits<long double>::infinity(),
    LDBL_MAX, -LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN, -LDBL_TRUE_MIN, DBL_MAX, DBL_TRUE_MIN, 1e-40L};
// Table indexes past the value table: a raw double, a raw long double, and
// one between 0.05 and 12.
inline constexpr size_t kValueCount = count_of(kPropertyValues);
inline constexpr size_t kRawDoubleValue = kValueCount;
inline constexpr size_t kRawLongDoubleValue = kValueCount + 1;
inline constexpr size_t kUniformValue = kValueCount + 2;
inline constexpr size_t kValueChoices = kValueCount + 3;

#endif
