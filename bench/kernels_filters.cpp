// The polyphase resampler on the engine's 684-frame blocks, and the
// zero-phase low-pass of the envelope correction and the pitch correction.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/zpf_lp.h"
#include "kernel_benchmarks.h"
#include "kernel_data.h"
#include "resample/Resampler.h"

namespace {

// Modes 202 to 205 at quality 301: four hops of 171 frames per block.
constexpr long kResampleBlock = 684;
constexpr size_t kResampleBlocks = 64;
constexpr uint32_t kSeed = 37;

struct ResampleCase {
    const char *name;
    long double ratio;  // input frames per output frame: the pitch factor
};
constexpr ResampleCase kRatios[] = {{"1", 1.0L}, {"1.189207", 1.189207L}, {"0.5", 0.5L}};

struct LowPassCase {
    long length;
    float cutoff;
    float q;
};
constexpr LowPassCase kLowPasses[] = {{2048, 800.0f, 0.5f}, {4096, 800.0f, 0.5f},
                                      {2048, 2000.0f, 0.25f}, {4096, 2000.0f, 0.25f}};
constexpr long kLowPassPasses = 1;

// Consecutive blocks of one stream, as the engine converts its output.
void resample(benchmark::State &state, long double ratio)
{
    std::unique_ptr<Resampler> resampler(new Resampler());
    const long double block = (long double)kResampleBlock;
    resampler->Init(block, block / ratio);
    const std::vector<float> signal = noise_and_tones(kResampleBlock * kResampleBlocks, kSeed);
    std::vector<float> out((size_t)std::ceil((double)kResampleBlock / (double)ratio) + 2);
    size_t blockIndex = 0;
    for (auto _ : state) {
        long produced = 0;
        resampler->Resample(signal.data() + blockIndex * kResampleBlock, out.data(), kResampleBlock, &produced);
        benchmark::DoNotOptimize(produced);
        benchmark::ClobberMemory();
        blockIndex = (blockIndex + 1) % kResampleBlocks;
    }
    state.SetItemsProcessed(state.iterations() * kResampleBlock);
}

// Copies a fresh frame in before each in-place filtering.
void low_pass(benchmark::State &state, LowPassCase c)
{
    const std::vector<float> source = noise_and_tones((size_t)c.length, kSeed);
    std::vector<float> data(source.size());
    for (auto _ : state) {
        copy_floats(data.data(), source.data(), source.size());
        zpf_lp(data.data(), c.length, c.cutoff, c.q, kBenchRate, kLowPassPasses);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
}

std::string number(float v)
{
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

void register_filter_benchmarks()
{
    for (const ResampleCase &c : kRatios) {
        const std::string name = "Resampler/" + std::to_string(kResampleBlock) + "/ratio:" + c.name;
        benchmark::RegisterBenchmark(name.c_str(), resample, c.ratio);
    }
    for (const LowPassCase &c : kLowPasses) {
        const std::string name = "zpf_lp/" + std::to_string(c.length) + "/cutoff:" + number(c.cutoff) +
                                 "/q:" + number(c.q);
        benchmark::RegisterBenchmark(name.c_str(), low_pass, c);
    }
}
