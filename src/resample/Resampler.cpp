#include "resample/Resampler.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kPhaseCount = 500;
constexpr float kAttenuationDb = 60.0f;
constexpr float kTransitionWidth = 0.0003f;  // 0.0003000000142 as a float
constexpr double kPi = 3.141592653589793;
// Input samples before the current one that an output reads.
constexpr int64_t kHistory = kResamplerTaps - 1;
// Outputs scheduled before they are filtered together.
constexpr int64_t kBatch = 64;

float *branch_of(float *coefficients, int64_t phase)
{
    return coefficients + phase * Resampler::kMaxTaps;
}

// Stores prototype coefficient k: branch k mod 500, tap k div 500.
void store_coefficient(float *coefficients, int64_t k, float value)
{
    branch_of(coefficients, k % kPhaseCount)[k / kPhaseCount] = value;
}

// (int64_t)p for 0 ≤ p < 2^53 without switching the x87 rounding mode: the
// conversion to double rounds to nearest, which passes an integer only by
// landing on it; the exact comparison then takes that step back.
int64_t truncate_extended(long double p)
{
    const double nearest = (double)p;
    const int64_t i = (int64_t)nearest;
    return (double)i == nearest && p < (long double)nearest ? i - 1 : i;
}

// Sinc with zeros on multiples of 500: the sine's argument is a float
// product, the rest is formed in double.
float sinc_tap(int64_t m)
{
    float arg = (float)m * (float)(kPi / 500.0);
    return (float)(500.0 * std::sin((double)arg) / ((double)m * kPi));
}

// Kaiser window of half-length 1/invHalf at distance m from the centre.
float kaiser_tap(int64_t m, float invHalf, float beta, float invI0Beta)
{
    float u = (float)m * invHalf;
    float root = (float)std::sqrt((double)(1.0f - u * u));
    return Resampler::BesselI0(beta * root) * invI0Beta;
}

}  // namespace

// The member initialisers clear every field; filterLength −1 means no table yet.
Resampler::Resampler() : Resampler(simd_level()) {}

Resampler::Resampler(SimdLevel level) : filterOutputs(filter_outputs_for(level)) {}

long Resampler::KaiserDesign(float attenuation, float transition, float *beta)
{
    double a = (double)attenuation;
    double b = 0.0;
    if (a >= 50.0)
        b = 0.1102 * (a - 8.71);
    else if (a >= 21.0)
        b = 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    *beta = (float)b;
    return 2 * (long)((a - 8.0) / (28.72 * (double)transition)) + 1;
}

// Σ ((x/2)^m / m!)², summed until a term falls to 1e-7 of the sum.
float Resampler::BesselI0(float x)
{
    const float xx = x * x;
    float sum = 1.0f;
    float term = 1.0f;
    int k = 0;
    do {
        k += 2;
        term = (term * xx) / (float)(k * k);
        sum = sum + term;
    } while ((double)term > (double)sum * 1e-7);
    return sum;
}

long Resampler::Init(long double a, long double b)
{
    phaseCount = kPhaseCount;
    ratio = a / b;

    float beta = 0.0f;
    long length = KaiserDesign(kAttenuationDb, kTransitionWidth, &beta);
    if (length == filterLength) return 0;
    filterLength = length;
    tapsPerPhase = length / kPhaseCount;
    const int half = (int)tapsPerPhase * (int)kPhaseCount / 2;

    const float invHalf = (float)(1.0 / half);
    const float invI0Beta = 1.0f / BesselI0(beta);
    store_coefficient(coefficients, 0, 0.0f);
    for (int64_t m = half - 1; m >= 1; --m) {
        float tap = kaiser_tap(m, invHalf, beta, invI0Beta) * sinc_tap(m);
        store_coefficient(coefficients, half - m, tap);
    }
    store_coefficient(coefficients, half, 1.0f);
    for (int64_t m = 1; m < half; ++m) {
        int64_t k = half - m;
        store_coefficient(coefficients, half + m, branch_of(coefficients, k % kPhaseCount)[k / kPhaseCount]);
    }
    return 0;
}

void Resampler::Resample(const float *in, float *out, long count, long *produced)
{
    if (glideRemaining > 0) {
        *produced = ResampleGliding(in, out, count);
        return;
    }
    // The batched path truncates positions of 0 and above only; the loop
    // itself never makes one below 0.
    if (tapsPerPhase != kMaxTaps || !(position >= 0)) {
        ResampleScalar(in, out, count, produced);
        return;
    }
    *produced = 0;
    step = (long double)phaseCount * ratio;
    if (count <= 0) return;
    *produced = ResampleBatched(in, out, count);
}

// The positions and the priming as in ResampleScalar; each output kept is
// recorded as its window and branch and filtered with the next kBatch. The
// window of input j is head + j for j < 23 (the delay line, then the first
// inputs), else in + j − 23.
long Resampler::ResampleBatched(const float *in, float *out, long count)
{
    float head[2 * kHistory];
    const long lead = count < kHistory ? count : (long)kHistory;
    std::memcpy(head, delayLine, sizeof(float) * kHistory);
    std::memcpy(head + kHistory, in, sizeof(float) * (size_t)lead);

    const float phaseLimit = (float)phaseCount;
    const uint64_t primingPositions = (uint64_t)(tapsPerPhase / 2);
    const long double advance = step;
    const long double span = (long double)phaseCount;
    long double at = position;
    uint64_t reached = primingCounter;
    const float *windows[kBatch];
    const float *branches[kBatch];
    int64_t pending = 0;
    long written = 0;
    for (long j = 0; j < count; ++j) {
        const float *window = j < kHistory ? head + j : in + (j - kHistory);
        while (at < phaseLimit) {
            if (reached > primingPositions) {
                windows[pending] = window;
                branches[pending] = branch_of(coefficients, truncate_extended(at));
                if (++pending == kBatch) {
                    filterOutputs(windows, branches, pending, out + written);
                    written += (long)pending;
                    pending = 0;
                }
            }
            ++reached;
            at = at + advance;
        }
        at = at - span;
    }
    filterOutputs(windows, branches, pending, out + written);
    written += (long)pending;

    position = at;
    primingCounter = reached;
    std::memcpy(delayLine, count >= kHistory ? in + (count - kHistory) : head + count, sizeof(float) * kHistory);
    return written;
}

void Resampler::ResampleScalar(const float *in, float *out, long count, long *produced)
{
    *produced = ScalarLoop(in, out, count, false);
}

void Resampler::Reset()
{
    primingCounter = 0;
    glideRemaining = 0;
}

void Resampler::StartGlide(long double fromRatio, int64_t frames)
{
    if (glideRemaining <= 0) glideStep = (long double)phaseCount * fromRatio;
    glideRemaining = frames;
}

long Resampler::ResampleGliding(const float *in, float *out, long count)
{
    return ScalarLoop(in, out, count, true);
}

long Resampler::ScalarLoop(const float *in, float *out, long count, bool glide)
{
    step = (long double)phaseCount * ratio;
    if (count <= 0) return 0;
    const float phaseLimit = (float)phaseCount;
    const uint64_t primingPositions = (uint64_t)(tapsPerPhase / 2);
    const int taps = (int)tapsPerPhase;
    long written = 0;
    for (long j = 0; j < count; ++j) {
        const float x = in[j];
        long double advance = step;
        if (glide && glideRemaining > 0) {
            glideStep = glideStep + (step - glideStep) / (long double)glideRemaining;
            --glideRemaining;
            if (glideRemaining > 0) advance = glideStep;
        }
        while (position < phaseLimit) {
            if (primingCounter > primingPositions) {
                const float *branch = branch_of(coefficients, (int64_t)position);
                out[written++] = FilterSample(x, branch, taps, delayLine);
            }
            ++primingCounter;
            position = position + advance;
        }
        position = position - (long double)phaseCount;
        PushSample(x, taps, delayLine);
    }
    return written;
}

Resampler::Schedule Resampler::ScheduleFor(long double nextRatio, bool glide, int64_t glideFrames) const
{
    Schedule s;
    s.position = position;
    s.step = (long double)kPhaseCount * nextRatio;
    s.glideStep = glideStep;
    s.glideRemaining = glideRemaining;
    if (glide && ratio > 0) {
        if (s.glideRemaining <= 0) s.glideStep = (long double)kPhaseCount * ratio;
        s.glideRemaining = glideFrames;
    }
    return s;
}

int64_t Resampler::Schedule::Count(int64_t count)
{
    const float phaseLimit = (float)kPhaseCount;
    int64_t positions = 0;
    for (int64_t j = 0; j < count; ++j) {
        long double advance = step;
        if (glideRemaining > 0) {
            glideStep = glideStep + (step - glideStep) / (long double)glideRemaining;
            --glideRemaining;
            if (glideRemaining > 0) advance = glideStep;
        }
        while (position < phaseLimit) {
            ++positions;
            position = position + advance;
        }
        position = position - (long double)kPhaseCount;
    }
    return positions;
}

// Σ taps[t]·x[n − t]: the delay line oldest first, the current sample last.
float Resampler::FilterSample(float x, const float *taps, int tapCount, const float *delay)
{
    if (tapCount < 2) return x * taps[0];
    float y = delay[0] * taps[tapCount - 1];
    for (int i = 1; i <= tapCount - 2; ++i)
        y = y + delay[i] * taps[tapCount - 1 - i];
    return y + x * taps[0];
}

void Resampler::PushSample(float x, int tapCount, float *delay)
{
    if (tapCount <= 2) {
        delay[0] = x;
        return;
    }
    for (int i = 0; i <= tapCount - 3; ++i)
        delay[i] = delay[i + 1];
    delay[tapCount - 2] = x;
}
