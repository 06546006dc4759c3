// BandProcessor::Analyze followed by Synthesize, one hop per iteration, in
// the three ways the engine runs a band: windowed overlap-add only, the
// phase vocoder, and the vocoder with mode 200's crossfaded output. The
// frames advance through a long signal as a stretch of 1.5 moves them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "band/BandProcessor.h"
#include "kernel_benchmarks.h"
#include "kernel_data.h"

namespace {

constexpr int kSizes[] = {4096, 2048, 1024, 512};
constexpr float kOverlap = 6.0f;
constexpr long double kStretch = 1.5L;
constexpr long double kPitch = 1.0L;
constexpr float kLowEdge = 0.0f;
constexpr float kTopEdge = 22050.0f;
constexpr size_t kSignalLength = 441000;
constexpr uint32_t kSeed = 31;

enum class BandKind { kTimeDomain, kSpectral, kCrossfade };

void analyze_and_synthesize(benchmark::State &state, int size, BandKind kind)
{
    BandProcessor processor(kBenchRate, size, kLowEdge, kTopEdge, kind == BandKind::kTimeDomain,
                            kind == BandKind::kCrossfade);
    if (!processor.ready) {
        state.SkipWithError("processor set-up failed");
        return;
    }
    const std::vector<float> signal = noise_and_tones(kSignalLength, kSeed);
    const int64_t hop = (int64_t)std::floor((double)((float)size / kOverlap + 0.5f));
    const int64_t advance = (int64_t)std::lround((double)hop / (double)kStretch);
    std::vector<float> out((size_t)size);
    size_t position = 0;
    for (auto _ : state) {
        if (position + (size_t)size > signal.size()) position = 0;
        benchmark::DoNotOptimize(processor.Analyze(signal.data() + position, advance));
        processor.Synthesize(kStretch, kPitch, out.data(), hop);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        position += (size_t)advance;
    }
    state.SetItemsProcessed(state.iterations() * hop);
}

void add(const char *kindName, BandKind kind, int size)
{
    const std::string name = std::string("BandProcessor/") + kindName + "/" + std::to_string(size);
    benchmark::RegisterBenchmark(name.c_str(), analyze_and_synthesize, size, kind);
}

}  // namespace

void register_band_processor_benchmarks()
{
    for (int size : kSizes) {
        add("time-domain", BandKind::kTimeDomain, size);
        add("spectral", BandKind::kSpectral, size);
        add("crossfade", BandKind::kCrossfade, size);
    }
}
