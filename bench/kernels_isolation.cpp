// StretchEngine::IsolateBand for every band of the band modes, with the
// formant factor 1 and 1.4 (envelope correction on). Each iteration copies a
// fresh frame in first, as the step works in place.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_engine_ptr.h"
#include "kernel_benchmarks.h"

namespace {

constexpr int64_t kModes[] = {202, 203, 204, 205};
constexpr int64_t kQuality = 301;
// 1.0 is exactly representable, so the equality tests against it below are reliable.
constexpr long double kFormantFactors[] = {1.0L, 1.4L};
constexpr uint32_t kSeed = 23;

// Builds its own engine for each run, before the timed loop, so set-up and signal generation are
// not measured. The refresh copy is inside the loop and does count.
void isolate(benchmark::State &state, int64_t mode, int64_t band, long double formant)
{
    std::unique_ptr<StretchEngine> e = make_bench_engine(mode, kQuality);
    if (!e) {
        // Google Benchmark needs the return after this, since the timing loop must not be relied
        // on once a case is skipped.
        state.SkipWithError("engine set-up failed");
        return;
    }
    e->SetProperty(TralvoPropertyFormantFactor, formant);
    const bool formantActive = formant != 1.0L;
    const size_t length = (size_t)e->fftSize[band];
    const std::vector<float> source = noise_and_tones(length, kSeed);
    std::vector<float> frame(length);
    for (auto _ : state) {
        copy_floats(frame.data(), source.data(), length);
        e->IsolateBand(frame.data(), band, formantActive);
        // These two keep the compiler from discarding the filtered frame as an unused result.
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

void register_isolation_benchmarks()
{
    for (int64_t mode : kModes) {
        // This engine only supplies the band count and sizes for the names; a mode whose engine
        // cannot be made registers no cases.
        std::unique_ptr<StretchEngine> e = make_bench_engine(mode, kQuality);
        if (!e) continue;
        for (int64_t band = 0; band < e->bandCount; ++band) {
            for (long double formant : kFormantFactors) {
                // The formant label has just two spellings, so a third factor in kFormantFactors
                // would need its own here or share the name of 1.4.
                const std::string name = "IsolateBand/" + std::to_string(mode) + "/band:" + std::to_string(band) +
                                         "(" + std::to_string(e->fftSize[band]) +
                                         ")/formant:" + (formant == 1.0L ? "1" : "1.4");
                benchmark::RegisterBenchmark(name.c_str(), isolate, mode, band, formant);
            }
        }
    }
}
