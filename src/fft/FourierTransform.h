#ifndef TRALVO_FOURIER_TRANSFORM_H
#define TRALVO_FOURIER_TRANSFORM_H

#include <cstdint>

// In-place complex transforms of N = 2^3 .. 2^19 points on 2N interleaved
// floats (real first, natural order). `table` is the quarter-wave cosine
// table of cos_table_init for N.
void cfft_forward(float *data, long log2Size, long count, const float *table);
void cfft_inverse(float *data, long log2Size, long count, const float *table);

// Stores round(log2 size) in *log2Size; fills table[0 .. size/4] with
// cos(2πk/size) and returns 0 for a supported power of two, else returns 1.
long cos_table_init(long *log2Size, long size, float *table);

// Transform object with a twiddle table built lazily for one size at a time.
class FourierTransform {
public:
    explicit FourierTransform(int size);
    ~FourierTransform();
    FourierTransform(const FourierTransform &) = delete;
    FourierTransform &operator=(const FourierTransform &) = delete;

    // Unscaled forward transform of `size` complex values; sets up for
    // `size` first when the table was built for another size.
    void Forward(float *data, int size);
    // Clears bins size/2 .. size-1, then the inverse transform scaled by
    // 1/size, with the table of the last Forward/Setup (no set-up here).
    void InverseLowerHalf(float *data, int size);
    void Setup(int size);

    int64_t log2Size = 0;
    int32_t size = 0;
    float *table = nullptr;
};

#endif
