#ifndef TRALVO_BENCH_ENGINE_PTR_H
#define TRALVO_BENCH_ENGINE_PTR_H

#include <cstdint>
#include <memory>

#include "engine/StretchEngine.h"
#include "kernel_data.h"

// An input callback that reports the end of input at once: the kernel
// benchmarks hand the engine's steps their data directly.
inline long bench_no_input(float **, long, void *)
{
    return 0;
}

// A one-channel engine at 44100 Hz built through the internal constructor,
// past the start of its stream (so frames get the window of later calls);
// null when its set-up failed.
inline std::unique_ptr<StretchEngine> make_bench_engine(int64_t mode, int64_t quality)
{
    std::unique_ptr<StretchEngine> e(
        new StretchEngine(mode, quality, 1, kBenchRate, StretchEngine::OverlapFor(quality), bench_no_input));
    if (!e->isSetUp) return nullptr;
    e->atStreamStart = false;
    return e;
}

#endif
