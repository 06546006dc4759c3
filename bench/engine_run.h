#ifndef TRALVO_BENCH_ENGINE_RUN_H
#define TRALVO_BENCH_ENGINE_RUN_H

#include <vector>

class Contender;

constexpr double kEngineRate = 44100.0;

// One timed stream. CPU times are the process's (CLOCK_PROCESS_CPUTIME_ID)
// for the whole run and the thread's for single calls.
struct RunResult {
    bool ok = false;
    double cpuSeconds = 0;
    double outputSeconds = 0;
    double worstCallMicros = 0;  // the longest pull of one host call
    long calls = 0;

    double TimesRealTime() const { return outputSeconds / cpuSeconds; }
    double CpuPerOutputSecond() const { return cpuSeconds / outputSeconds; }
};

// Streams input[0 .. frames) through `contender` at the factors in pulls of
// `block` frames until round(frames × stretch) frames have come out or the
// stream ends. Start and Stop stay outside the timing.
RunResult run_stream(Contender &contender, const float *input, long frames, double stretch, double pitch,
                     long block);

// Median of the values (mean of the middle two for an even count).
double median(std::vector<double> values);

#endif
