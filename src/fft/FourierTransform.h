#ifndef TRALVO_FOURIER_TRANSFORM_H
#define TRALVO_FOURIER_TRANSFORM_H

#include <cstdint>

#include "fft/fft_split.h"

// In-place complex transforms of N = 2^3 .. 2^19 points on 2N interleaved
// floats (real first, natural order). `table` is the quarter-wave cosine
// table of cos_table_init for N.
void cfft_forward(float *data, long log2Size, long count, const float *table);
void cfft_inverse(float *data, long log2Size, long count, const float *table);

// Stores round(log2 size) in *log2Size; fills table[0 .. size/4] with
// cos(2πk/size) and returns 0 for a supported power of two, else returns 1.
long cos_table_init(long *log2Size, long size, float *table);

// Transform object with a twiddle table built for one size at a time, and
// the per-stage twiddles and work buffer of the fastest kernel the
// processor runs. Only Setup (and a Forward at a new size) allocates.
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
    // Builds the table for `size` unless it has it, and the kernel's
    // twiddles and work buffer unless they are there; false when a
    // size is unsupported or an allocation failed (a later call retries).
    bool Setup(int size);

    // The forward transform of a signal that is +0 from point inputEnd on
    // (those points are not read), computing only bins [binBegin, binEnd):
    // they get the bits of Forward; the other floats are left undefined.
    // Sets up for `size` like Forward.
    void ForwardPruned(float *data, int size, int64_t inputEnd, int64_t binBegin, int64_t binEnd);
    // The inverse transform, scaled by 1/size, of a spectrum that is +0
    // outside bins [binBegin, binEnd) (those are not read), computing only
    // points [0, outputEnd): they get the bits of the full inverse.
    void InversePruned(float *data, int size, int64_t binBegin, int64_t binEnd, int64_t outputEnd);

    int64_t log2Size = 0;
    int32_t size = 0;
    float *table = nullptr;
    // False: ForwardPruned and InversePruned compute whole transforms, as
    // Forward (with the points from inputEnd on cleared) and
    // InverseLowerHalf do: a reference for the pruned ones.
    bool pruning = true;
    // Null until allocated: the table kernels serve meanwhile.
    float *stageTwiddles = nullptr;
    float *work = nullptr;

private:
    void Transform(float *data, int n, bool inverse, const TransformRange &range);
    bool BuildTable(int size);
    bool AllocateKernelData();
    void ReleaseKernelData();

    SplitTransformKernel kernel = nullptr;
    float *kernelStorage = nullptr;  // holds stageTwiddles and work
};

#endif
