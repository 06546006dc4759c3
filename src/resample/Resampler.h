#ifndef TRALVO_RESAMPLER_H
#define TRALVO_RESAMPLER_H

#include <cstdint>

// Polyphase Kaiser-windowed sinc interpolator for one channel: 500 branches
// of 24 taps, ratio = input samples consumed per output sample. Owns no
// heap memory.
class Resampler {
public:
    Resampler();

    // Sets ratio = a / b; designs the coefficient table on the first call.
    long Init(long double a, long double b);
    // Consumes `count` samples of `in`, writes the outputs to `out` and their
    // number to *produced. `out` needs room for ceil(count / ratio) + 1.
    void Resample(const float *in, float *out, long count, long *produced);
    // Restarts the priming only: the next 13 output positions are dropped.
    void Reset();

    static float FilterSample(float x, const float *taps, int tapCount, const float *delay);
    static void PushSample(float x, int tapCount, float *delay);
    // Returns the prototype length for `attenuation` dB and a transition
    // width of `transition` (fraction of the rate); writes the Kaiser beta.
    static long KaiserDesign(float attenuation, float transition, float *beta);
    static float BesselI0(float x);

    static constexpr int64_t kMaxPhases = 500;
    static constexpr int64_t kMaxTaps = 100;

    long double ratio = 0;
    int64_t phaseCount = 0;
    int64_t tapsPerPhase = 0;
    int64_t filterLength = -1;
    long double position = 0;
    long double step = 0;
    float delayLine[kMaxTaps] = {};
    float coefficients[kMaxPhases * kMaxTaps] = {};
    uint64_t primingCounter = 0;
};

#endif
