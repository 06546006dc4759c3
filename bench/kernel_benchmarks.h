#ifndef TRALVO_BENCH_KERNEL_BENCHMARKS_H
#define TRALVO_BENCH_KERNEL_BENCHMARKS_H

// Each registers one group of Google Benchmark cases of tralvo_bench_kernels.
void register_transform_benchmarks();
void register_isolation_benchmarks();
void register_period_benchmarks();
void register_band_processor_benchmarks();
void register_filter_benchmarks();

#endif
