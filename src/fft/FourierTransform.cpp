#include "fft/FourierTransform.h"

#include "fft/fft_tables.h"

#include <cstring>
#include <new>

namespace {

bool IsSupportedSize(int size)
{
    for (long p = kFftMinLog2Size; p <= kFftMaxLog2Size; ++p)
        if (size == fft_powers_of_two[p]) return true;
    return false;
}

}  // namespace

FourierTransform::FourierTransform(int /*size*/) {}

FourierTransform::~FourierTransform()
{
    delete[] table;
}

void FourierTransform::Setup(int newSize)
{
    if (newSize == size) return;
    // Other sizes have no table; keeping the current one leaves the object
    // consistent for the size it was built for.
    if (!IsSupportedSize(newSize)) return;
    delete[] table;
    table = nullptr;
    size = 0;
    log2Size = 0;
    float *storage = new (std::nothrow) float[newSize];
    if (storage == nullptr) return;
    long log2 = 0;
    cos_table_init(&log2, newSize, storage);
    table = storage;
    size = newSize;
    log2Size = log2;
}

void FourierTransform::Forward(float *data, int n)
{
    Setup(n);
    if (table == nullptr || n != size) return;
    cfft_forward(data, (long)log2Size, 1, table);
}

void FourierTransform::InverseLowerHalf(float *data, int n)
{
    // Only the size of the last set-up has a table to work with.
    if (table == nullptr || n != size) return;
    std::memset(data + n, 0, sizeof(float) * (size_t)n);
    cfft_inverse(data, (long)log2Size, 1, table);
}
