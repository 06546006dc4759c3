/*
 * Times one contender's stream by its CPU use and takes medians of sets of figures. The process
 * clock brackets the whole pull loop and the thread clock each single pull, so work a contender
 * does on other threads counts in the total but not in the worst call.
 */
#include "engine_run.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Contender.h"

namespace {

double cpu_seconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

}  // namespace

RunResult run_stream(Contender &contender, const float *input, long frames, double stretch, double pitch,
                     long block)
{
    RunResult result;
    std::vector<float> out((size_t)block);
    if (!contender.Start(input, frames, stretch, pitch)) {
        contender.Stop();
        return result;
    }
    const long target = std::lround((double)frames * stretch);
    long produced = 0;
    double worst = 0;
    const double start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    while (produced < target) {
        const double before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        const long n = contender.Pull(out.data(), block);
        worst = std::max(worst, cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before);
        ++result.calls;
        // The call is already counted here, so a pull that ends the stream is included in calls
        // and in the worst time.
        if (n <= 0) break;
        // Clips the last block: with a target of 1000 and blocks of 684, the second pull adds 316.
        produced += std::min(n, target - produced);
    }
    result.cpuSeconds = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
    contender.Stop();
    result.outputSeconds = (double)produced / kEngineRate;
    result.worstCallMicros = 1e6 * worst;
    // Both figures must be above zero, which also keeps the divisions in RunResult finite.
    result.ok = produced > 0 && result.cpuSeconds > 0;
    return result;
}

double median(std::vector<double> values)
{
    // Returning here also keeps m - 1 below from wrapping around on an empty vector.
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}
