#ifndef TRALVO_RESAMPLER_H
#define TRALVO_RESAMPLER_H

#include <cstdint>

#include "resample/resample_kernels.h"
#include "simd/simd_level.h"

// Polyphase Kaiser-windowed sinc interpolator for one channel: 500 branches
// of 24 taps, ratio = input samples consumed per output sample. Owns no
// heap memory.
class Resampler {
public:
    // Filters with the kernels of simd_level(), or of `level` (at most
    // simd_level()).
    Resampler();
    explicit Resampler(SimdLevel level);

    // Sets ratio = a / b; designs the coefficient table on the first call.
    long Init(long double a, long double b);
    // Consumes `count` samples of `in`, writes the outputs to `out` and their
    // number to *produced. `out` needs room for ceil(count / ratio) + 1 and
    // does not overlap `in`. Schedules the outputs one input sample at a
    // time and filters them in batches; the same bits as ResampleScalar.
    void Resample(const float *in, float *out, long count, long *produced);
    // Resample one output and one input sample at a time, through
    // FilterSample and PushSample.
    void ResampleScalar(const float *in, float *out, long count, long *produced);
    // Restarts the priming only: the next 13 output positions are dropped.
    void Reset();
    // Makes the following Resample calls glide to the ratio of Init over
    // their next `frames` input samples, from `fromRatio` (or, during a
    // glide, from where it is): the step moves linearly with the input, so
    // that a change of the ratio bends the output's frequency instead of
    // breaking it.
    void StartGlide(long double fromRatio, int64_t frames);

    // Where the output positions of the following Resample calls fall, counted
    // without filtering: ScalarLoop's scheduling on a copy of the state.
    struct Schedule {
        long double position = 0;
        long double step = 0;       // the step of Init's ratio
        long double glideStep = 0;
        int64_t glideRemaining = 0;
        // The positions (kept or dropped by the priming) of the next `count`
        // inputs; moves the copy past them.
        int64_t Count(int64_t count);
    };
    // The schedule of the next Resample call after Init to `nextRatio` and,
    // with `glide`, StartGlide from the ratio in use over `glideFrames`.
    Schedule ScheduleFor(long double nextRatio, bool glide, int64_t glideFrames) const;

    static float FilterSample(float x, const float *taps, int tapCount, const float *delay);
    static void PushSample(float x, int tapCount, float *delay);
    // Returns the prototype length for `attenuation` dB and a transition
    // width of `transition` (fraction of the rate); writes the Kaiser beta.
    static long KaiserDesign(float attenuation, float transition, float *beta);
    static float BesselI0(float x);

    // Capacity: the fixed design's 500 branches of 24 taps.
    static constexpr int64_t kMaxPhases = 500;
    static constexpr int64_t kMaxTaps = kResamplerTaps;

    long double ratio = 0;
    int64_t phaseCount = 0;
    int64_t tapsPerPhase = 0;
    int64_t filterLength = -1;
    long double position = 0;
    long double step = 0;
    float delayLine[kMaxTaps] = {};
    float coefficients[kMaxPhases * kMaxTaps] = {};
    uint64_t primingCounter = 0;
    long double glideStep = 0;   // the step of the glide's last input sample
    int64_t glideRemaining = 0;  // input samples left until the step is Init's

private:
    // Resample for 24 taps, from the first input of the call on.
    long ResampleBatched(const float *in, float *out, long count);
    // ResampleScalar with a step that moves from glideStep toward ratio's
    // over the glide's remaining inputs.
    long ResampleGliding(const float *in, float *out, long count);
    // The one-input-at-a-time loop of both: the step of Init, or with
    // `glide` the glide's step while it lasts.
    long ScalarLoop(const float *in, float *out, long count, bool glide);

    FilterOutputs filterOutputs = nullptr;
};

#endif
