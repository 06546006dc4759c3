// The complex transform: the object's forward and lower-half inverse, the
// scalar twin of the forward kernel, and FFTW beside them as the floor.
// Every case copies a fresh frame in before each transform (the transforms
// work in place); the "copy" case measures that copy alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fft/FourierTransform.h"
#include "fft/fft_kernels.h"
#include "kernel_benchmarks.h"
#include "kernel_data.h"

#ifdef TRALVO_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

// Points per transform. The FFTW case plans for this many complex values in a buffer sized from
// complex_frame, so the frame has to hold two floats per point.
constexpr int kSizes[] = {4096, 2048, 1024, 512};
// One seed for every case, so at a given size all forward transforms see the same frame and all
// inverses the same spectrum, and their times can be compared.
constexpr uint32_t kSeed = 17;

// The transform of the frame: what the inverse is given in the engine.
std::vector<float> spectrum_of(const std::vector<float> &frame, int size)
{
    // Forward overwrites its argument, so the transform runs on a copy and the caller's frame
    // stays as it was.
    std::vector<float> spectrum(frame);
    FourierTransform transform(size);
    transform.Forward(spectrum.data(), size);
    return spectrum;
}

// The baseline: its time is contained in every other case of the same size, so subtracting it
// leaves the cost of the transform alone.
void copy_only(benchmark::State &state, int size)
{
    const std::vector<float> source = complex_frame((size_t)size, kSeed);
    std::vector<float> data(source.size());
    for (auto _ : state) {
        copy_floats(data.data(), source.data(), source.size());
        // Nothing reads the result, so without these two calls the compiler could drop the copy or
        // move it out of the loop. The other cases need them for the same reason.
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

void forward(benchmark::State &state, int size)
{
    const std::vector<float> source = complex_frame((size_t)size, kSeed);
    std::vector<float> data(source.size());
    FourierTransform transform(size);
    // Setup runs before the loop, so that its cost is not part of the measured time.
    transform.Setup(size);
    for (auto _ : state) {
        copy_floats(data.data(), source.data(), source.size());
        transform.Forward(data.data(), size);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

void inverse_lower_half(benchmark::State &state, int size)
{
    // The inverse gets a real spectrum, made by a separate transform object inside spectrum_of
    // before timing starts.
    const std::vector<float> source = spectrum_of(complex_frame((size_t)size, kSeed), size);
    std::vector<float> data(source.size());
    FourierTransform transform(size);
    transform.Setup(size);
    for (auto _ : state) {
        copy_floats(data.data(), source.data(), source.size());
        transform.InverseLowerHalf(data.data(), size);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

void forward_scalar(benchmark::State &state, int size)
{
    const std::vector<float> source = complex_frame((size_t)size, kSeed);
    std::vector<float> data(source.size());
    FourierTransform transform(size);
    transform.Setup(size);
    for (auto _ : state) {
        copy_floats(data.data(), source.data(), source.size());
        // The kernel is called directly here; the object only lends its log2Size and table. Both
        // are read after Setup(size), an order to keep when changing this case.
        cfft_forward_scalar(data.data(), (long)transform.log2Size, 1, transform.table);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

void inverse_scalar(benchmark::State &state, int size)
{
    const std::vector<float> source = spectrum_of(complex_frame((size_t)size, kSeed), size);
    std::vector<float> data(source.size());
    FourierTransform transform(size);
    transform.Setup(size);
    for (auto _ : state) {
        copy_floats(data.data(), source.data(), source.size());
        // Takes the same arguments as the scalar forward kernel, including the same table, but
        // starts from the spectrum as inverse_lower_half does.
        cfft_inverse_scalar(data.data(), (long)transform.log2Size, 1, transform.table);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

#ifdef TRALVO_BENCH_HAVE_FFTW
// In place, complex, planned with FFTW_MEASURE (planning overwrites the
// buffer, so the frame is copied in afterwards, as in every iteration).
void fftw(benchmark::State &state, int size, int sign)
{
    const std::vector<float> frame = complex_frame((size_t)size, kSeed);
    const std::vector<float> source = sign == FFTW_FORWARD ? frame : spectrum_of(frame, size);
    // source.size() counts floats and an fftwf_complex is two of them, so this holds size complex
    // values when source has 2 * size floats.
    fftwf_complex *data = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(float) * source.size()));
    // Passing data as both input and output makes the plan work in place. The plan is tied to this
    // buffer, so the loop refills it rather than swapping in another.
    fftwf_plan plan = fftwf_plan_dft_1d(size, data, data, sign, FFTW_MEASURE);
    for (auto _ : state) {
        copy_floats(reinterpret_cast<float *>(data), source.data(), source.size());
        fftwf_execute(plan);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    // The plan refers to the buffer and goes first. Memory from fftwf_malloc has to go back
    // through fftwf_free, not free or delete.
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}
#endif

// Builds names such as "fft/Forward/4096". The trailing size is handed on by the library as the
// second argument of run.
void add(const std::string &name, int size, void (*run)(benchmark::State &, int))
{
    benchmark::RegisterBenchmark(("fft/" + name + "/" + std::to_string(size)).c_str(), run, size);
}

}  // namespace

// Has to run before the library is told to run its benchmarks, since only registered cases are
// found then.
void register_transform_benchmarks()
{
    for (int size : kSizes) {
        add("copy", size, copy_only);
        add("Forward", size, forward);
        add("InverseLowerHalf", size, inverse_lower_half);
        add("cfft_forward_scalar", size, forward_scalar);
        add("cfft_inverse_scalar", size, inverse_scalar);
#ifdef TRALVO_BENCH_HAVE_FFTW
        const std::string suffix = "/" + std::to_string(size);
        // fftw takes a sign besides the size, which the signature expected by add has no room for,
        // so these two are registered directly under the same naming scheme.
        benchmark::RegisterBenchmark(("fft/fftwf_forward" + suffix).c_str(), fftw, size, (int)FFTW_FORWARD);
        benchmark::RegisterBenchmark(("fft/fftwf_backward" + suffix).c_str(), fftw, size, (int)FFTW_BACKWARD);
#endif
    }
}
