#ifndef TRALVO_FFT_TABLES_H
#define TRALVO_FFT_TABLES_H

#include <cstdint>

// Constant tables of the transform kernels.
extern const int64_t fft_powers_of_two[21];   // 2^0 .. 2^20
extern const uint8_t fft_reversed_bytes[256]; // entry i: the eight bits of i reversed

constexpr long kFftMinLog2Size = 3;
constexpr long kFftMaxLog2Size = 19;

// Index i (< 2^24) with its low `bits` bits reversed (0 <= bits <= 24).
inline long reverse_low_bits(long i, long bits)
{
    const long r = (long)fft_reversed_bytes[i & 255] << 16 | (long)fft_reversed_bytes[(i >> 8) & 255] << 8 |
                   (long)fft_reversed_bytes[(i >> 16) & 255];
    return r >> (24 - bits);
}

#endif
