/*
 * Keeps a cosine table and a cache-line-aligned block of twiddles and work space for one transform
 * size, and runs the transforms from them. Setup builds the table first, since the twiddles are
 * filled from it, and a change to another supported size discards both. The forward calls set up
 * for their size themselves, while the inverse ones leave data untouched unless the size matches.
 * Each call becomes an input and an output range, which Transform hands to the split kernel or,
 * without its buffers, to the whole-size table kernels.
 */
#include "fft/FourierTransform.h"

#include "fft/fft_tables.h"
#include "simd/simd_level.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The kernels' arrays start on cache lines, so that no vector load of them
// straddles two.
constexpr size_t kLineBytes = 64;
constexpr size_t kLineFloats = kLineBytes / sizeof(float);

constexpr size_t round_up_to_line(size_t x)
{
    return (x + kLineFloats - 1) / kLineFloats * kLineFloats;
}

constexpr uintptr_t align_to_line(uintptr_t address)
{
    return (address + kLineBytes - 1) / kLineBytes * kLineBytes;
}

bool is_supported_size(int size)
{
    for (long p = kFftMinLog2Size; p <= kFftMaxLog2Size; ++p)
        if (size == fft_powers_of_two[p]) return true;
    return false;
}

// The widest kernel that this processor runs and that handles 2^log2Size.
SplitTransformKernel choose_kernel(long log2Size)
{
    // The level steps down one at a time, so both tests can apply: at log2Size 4 an AVX2 processor
    // drops to SSE2 (minimum 5) and then to scalar, while at 5 it stays on SSE2.
    SimdLevel level = simd_level();
    if (level == SimdLevel::kAvx2 && log2Size < split_min_log2_size(level)) level = SimdLevel::kSse2;
    if (level == SimdLevel::kSse2 && log2Size < split_min_log2_size(level)) level = SimdLevel::kScalar;
    return split_transform_kernel(level);
}

}  // namespace

FourierTransform::FourierTransform(int /*size*/) {}

FourierTransform::~FourierTransform()
{
    delete[] table;
    ReleaseKernelData();
}

void FourierTransform::ReleaseKernelData()
{
    delete[] kernelStorage;
    kernelStorage = nullptr;
    stageTwiddles = nullptr;
    work = nullptr;
    kernel = nullptr;
}

bool FourierTransform::Setup(int newSize)
{
    if (newSize != size && !BuildTable(newSize)) return false;
    return AllocateKernelData();
}

bool FourierTransform::BuildTable(int newSize)
{
    // Other sizes have no table; keeping the current one leaves the object
    // consistent for the size it was built for.
    if (!is_supported_size(newSize)) return false;
    delete[] table;
    // The twiddles belong to the old table, and a null kernel makes AllocateKernelData fill them
    // anew. Size 0 lets a later Setup retry if the allocation below fails.
    ReleaseKernelData();
    table = nullptr;
    size = 0;
    log2Size = 0;
    float *storage = new (std::nothrow) float[newSize];
    if (storage == nullptr) return false;
    long log2 = 0;
    cos_table_init(&log2, newSize, storage);
    table = storage;
    size = newSize;
    log2Size = log2;
    return true;
}

bool FourierTransform::AllocateKernelData()
{
    if (kernel != nullptr) return true;
    if (table == nullptr) return false;
    const long log2 = (long)log2Size;
    const size_t twiddleFloats = round_up_to_line((size_t)stage_twiddle_floats(log2));
    // For 1024 points this is 2044 twiddle floats rounded up to 2048, 2048 of work and 16 spare,
    // which cover the up to 15 floats skipped to reach a line.
    const size_t floats = twiddleFloats + (size_t)split_work_floats(log2) + kLineFloats;
    if ((kernelStorage = new (std::nothrow) float[floats]) == nullptr) return false;
    const uintptr_t address = reinterpret_cast<uintptr_t>(kernelStorage);
    stageTwiddles = kernelStorage + (align_to_line(address) - address) / sizeof(float);
    work = stageTwiddles + twiddleFloats;
    fill_stage_twiddles(stageTwiddles, log2, table);
    // Set last, as a non-null kernel tells Transform and later Setup calls that the buffers are
    // complete.
    kernel = choose_kernel(log2);
    return true;
}

void FourierTransform::Transform(float *data, int n, bool inverse, const TransformRange &range)
{
    if (kernel != nullptr) {
        SplitPlan plan;
        plan.log2Size = (long)log2Size;
        plan.twiddles = stageTwiddles;
        plan.work = work;
        kernel(data, plan, inverse, range);
        return;
    }
    // Without the split kernel's buffers: the whole transform in place.
    if (range.inEnd < n) std::memset(data + 2 * range.inEnd, 0, sizeof(float) * (size_t)(2 * (n - range.inEnd)));
    if (range.inBegin > 0) std::memset(data, 0, sizeof(float) * (size_t)(2 * range.inBegin));
    if (inverse)
        cfft_inverse(data, (long)log2Size, 1, table);
    else
        cfft_forward(data, (long)log2Size, 1, table);
}

void FourierTransform::Forward(float *data, int n)
{
    // The result is ignored because a table without kernel buffers still suffices; an unsupported
    // n leaves size as it was, so the test below returns.
    Setup(n);
    if (table == nullptr || n != size) return;
    Transform(data, n, false, {0, n, 0, n});
}

void FourierTransform::InverseLowerHalf(float *data, int n)
{
    // Only the size of the last set-up has a table to work with.
    if (table == nullptr || n != size) return;
    Transform(data, n, true, {0, n / 2, 0, n});
}

void FourierTransform::ForwardPruned(float *data, int n, int64_t inputEnd, int64_t binBegin, int64_t binEnd)
{
    Setup(n);
    if (table == nullptr || n != size) return;
    if (!pruning) {
        std::memset(data + 2 * inputEnd, 0, sizeof(float) * (size_t)(2 * (n - inputEnd)));
        Transform(data, n, false, {0, n, 0, n});
        return;
    }
    Transform(data, n, false, {0, (long)inputEnd, (long)binBegin, (long)binEnd});
}

void FourierTransform::InversePruned(float *data, int n, int64_t binBegin, int64_t binEnd, int64_t outputEnd)
{
    // The bin range is ignored here: bins 0 to n/2 − 1 are all read, so those outside the range
    // must already hold zeros to give the same result.
    if (!pruning) {
        InverseLowerHalf(data, n);
        return;
    }
    if (table == nullptr || n != size) return;
    Transform(data, n, true, {(long)binBegin, (long)binEnd, 0, (long)outputEnd});
}
