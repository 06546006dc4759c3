// tralvo_bench_kernels: the library's inner kernels, one Google Benchmark
// case per kernel and size, at the sizes the engine uses.
#include <benchmark/benchmark.h>

#include "kernel_benchmarks.h"

int main(int argc, char **argv)
{
    register_transform_benchmarks();
    register_isolation_benchmarks();
    register_period_benchmarks();
    register_band_processor_benchmarks();
    register_filter_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
