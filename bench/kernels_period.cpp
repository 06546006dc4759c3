// StretchEngine::DetectPeriod for every band of modes 201 to 205 at every
// quality, and AutocorrelationPeak at the length single-band pitch
// correction gives it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_engine_ptr.h"
#include "kernel_benchmarks.h"

namespace {

constexpr int64_t kModes[] = {201, 202, 203, 204, 205};
constexpr int64_t kQualities[] = {300, 301, 302, 303};
constexpr uint32_t kSeed = 29;
constexpr int64_t kAutocorrelationLength = 1024;

// Fills channelSum with a band-length frame (zeros beyond, where the
// decimation may read). For the narrowed qualities the previous period is
// the one a full-range search finds on the same frame, as in every hop of a
// call after its first; the full range applies when that search finds none.
void prepare_period_search(StretchEngine &e, int64_t band)
{
    const int64_t length = e.fftSize[band];
    const std::vector<float> frame = noise_and_tones((size_t)length, kSeed);
    std::fill(e.channelSum, e.channelSum + e.blockCapacity, 0.0f);
    std::copy(frame.begin(), frame.end(), e.channelSum);
    e.previousPeriod[band] = -1.0f;
    if (e.narrowPeriodSearch) {
        const float found = e.DetectPeriod(band);
        e.previousPeriod[band] = found > 0.0f ? found : -1.0f;
    }
}

void detect_period(benchmark::State &state, int64_t mode, int64_t quality, int64_t band)
{
    std::unique_ptr<StretchEngine> e = make_bench_engine(mode, quality);
    if (!e) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    prepare_period_search(*e, band);
    if (e->narrowPeriodSearch && e->previousPeriod[band] <= 0.0f) state.SetLabel("full range: no period found");
    for (auto _ : state) benchmark::DoNotOptimize(e->DetectPeriod(band));
}

// As the correction hands it over: the band decimated by 4, then as many
// zeros.
void autocorrelation_peak(benchmark::State &state)
{
    std::unique_ptr<StretchEngine> e = make_bench_engine(201, 301);
    if (!e) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    const int64_t n = kAutocorrelationLength;
    std::vector<float> x = noise_and_tones((size_t)(2 * n), kSeed);
    for (int64_t i = 0; i < n / 2; ++i) x[(size_t)i] = x[(size_t)(4 * i)];
    std::fill(x.begin() + n / 2, x.end(), 0.0f);
    std::vector<float> acf((size_t)n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(e->AutocorrelationPeak(n, x.data(), acf.data()));
        benchmark::ClobberMemory();
    }
}

}  // namespace

void register_period_benchmarks()
{
    for (int64_t mode : kModes) {
        for (int64_t quality : kQualities) {
            std::unique_ptr<StretchEngine> e = make_bench_engine(mode, quality);
            if (!e) continue;
            for (int64_t band = 0; band < e->bandCount; ++band) {
                const std::string name = "DetectPeriod/" + std::to_string(mode) + "/" + std::to_string(quality) +
                                         "/band:" + std::to_string(band) + "(" +
                                         std::to_string(e->fftSize[band]) + ")";
                benchmark::RegisterBenchmark(name.c_str(), detect_period, mode, quality, band);
            }
        }
    }
    benchmark::RegisterBenchmark(("AutocorrelationPeak/" + std::to_string(kAutocorrelationLength)).c_str(),
                                 autocorrelation_peak);
}
