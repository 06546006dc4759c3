// Property access of the engine and the band alignment delays that follow
// the factors.
#include <cmath>
#include <cstdint>

#include "band/BandProcessor.h"
#include "engine/StretchEngine.h"
#include "engine/conversions.h"
#include "input/InputFeeder.h"

namespace {

// Limits are extended-precision constants; 0.1 is the double 0.1 widened.
constexpr long double kMinFactor = static_cast<long double>(0.1);
// Other code relies on these factor limits: blockCapacity is sized for a pitch of 0.1,
// FeederWindowCapacity assumes at most 100 analysis hops per synthesis hop, and InputLookahead
// keeps its own copies of 0.1 and 10.
constexpr long double kMaxFactor = 10.0L;
constexpr long double kMinReference = 400.0L;
constexpr long double kMaxReference = 500.0L;
constexpr long double kMinSmoothing = 0.0L;
constexpr long double kMaxSmoothing = 20.0L;

// Only the starting value of the minimum search in UpdateBandDelays; it does not cap the delays
// themselves.
constexpr int64_t kMaxDelay = 999999;

// Below lo gives lo, above hi gives hi, NaN gives hi.
long double Clamp(long double value, long double lo, long double hi)
{
    if (value < lo) return lo;
    if (value <= hi) return value;
    return hi;
}

// "value ≠ 0" as a switch: false for NaN as well as for 0.
bool is_on(long double value)
{
    return value != 0 && !std::isnan(value);
}

}  // namespace

long double StretchEngine::GetProperty(int64_t id)
{
    switch (id) {
    case TralvoPropertyPitchFactor: return pitchFactor;
    case TralvoPropertyStretchFactor: return stretchFactor;
    case TralvoPropertyFormantFactor: return formantFactor;
    case TralvoPropertyTimeDomainOnly: return timeDomainOnly ? 1.0L : 0.0L;
    case TralvoPropertyInputReadAhead:
        return inputFeeder != nullptr ? static_cast<long double>(inputFeeder->GetReadAhead()) : 0.0L;
    case TralvoPropertyPitchCorrection: return pitchCorrectionEnabled ? 1.0L : 0.0L;
    case TralvoPropertyReferenceFrequency: return referenceFrequency;
    case TralvoPropertyCorrectionSmoothing: return correctionSmoothing;
    case TralvoPropertyFormantCorrection: return formantFollowsCorrection ? 1.0L : 0.0L;
    // Reading and writing this id touch different values: the read derives a frequency from
    // bandPeriod[0], while SetProperty stores correctionTargetFrequency. A period of 100 frames at
    // 44100 Hz reads as 441.
    case TralvoPropertyCorrectionFrequency:
        // The frequency of the last hop's period; +inf before any processing.
        if (bandCount <= 1) return static_cast<double>(sampleRate) / static_cast<double>(bandPeriod[0]);
        return 0.0L;
    // An unknown id reads as 0, which a caller cannot tell from a property that is 0.
    default: return 0.0L;
    }
}

// Compares the stored pitch before and after SetProperty, so the clamped value decides: asking for
// 12 when the pitch is already 10 starts no glide. Reset clears the pending flag.
int64_t StretchEngine::SetFactorLive(int64_t id, long double value)
{
    const long double before = pitchFactor;
    const int64_t status = SetProperty(id, value);
    if (id == TralvoPropertyPitchFactor && pitchFactor != before && !atStreamStart) pitchGlidePending = true;
    return status;
}

int64_t StretchEngine::SetProperty(int64_t id, long double value)
{
    // Taken before the switch. The correction settings below are stored even when this is false;
    // only the returned status differs.
    const bool correctionAvailable = pitchCorrectionEnabled && bandCount <= 1;
    int64_t status = TralvoErrorBadArgument;
    switch (id) {
    case TralvoPropertyPitchFactor: {
        const long double v = Clamp(value, kMinFactor, kMaxFactor);
        if (v != pitchFactor && !atStreamStart) factorChanged = true;
        pitchFactor = v;
        status = 0;
        break;
    }
    case TralvoPropertyStretchFactor: {
        const long double v = TralvoValidateStretchFactor(value);
        if (v != stretchFactor && !atStreamStart) factorChanged = true;
        stretchFactor = v;
        status = 0;
        break;
    }
    case TralvoPropertyFormantFactor:
        formantFactor = Clamp(value, kMinFactor, kMaxFactor);
        status = 0;
        break;
    case TralvoPropertyTimeDomainOnly:
        // In this mode the request is ignored, yet the status is still 0.
        if (mode != TralvoModeSingleBandLong) {
            timeDomainOnly = is_on(value);
            // Each processor holds its own copy of the flag, so a change has to be pushed to every
            // channel and band.
            if (bandProcessors != nullptr) {
                for (int64_t ch = 0; ch < channelCount; ++ch)
                    for (int64_t b = 0; b < bandCount; ++b) bandProcessors[ch][b]->timeDomainOnly = timeDomainOnly;
            }
        }
        status = 0;
        break;
    case TralvoPropertyInputReadAhead:
        if (inputFeeder != nullptr) inputFeeder->SetReadAhead(saturating_int64(value));
        status = 0;
        break;
    case TralvoPropertyPitchCorrection:
        pitchCorrectionEnabled = is_on(value);
        status = bandCount <= 1 ? 0 : TralvoErrorUnavailable;
        break;
    case TralvoPropertyReferenceFrequency:
        referenceFrequency = static_cast<double>(Clamp(value, kMinReference, kMaxReference));
        status = correctionAvailable ? 0 : TralvoErrorUnavailable;
        break;
    case TralvoPropertyCorrectionSmoothing:
        // The limit applies before the scaling, so the stored value can exceed 20: at 88200 Hz the
        // ratio is 2 and an input of 15 is stored as 30.
        correctionSmoothing = static_cast<float>(Clamp(value, kMinSmoothing, kMaxSmoothing) *
                                                 static_cast<long double>(sampleRateRatio));
        status = correctionAvailable ? 0 : TralvoErrorUnavailable;
        break;
    case TralvoPropertyFormantCorrection:
        status = TralvoErrorUnavailable;
        break;
    case TralvoPropertyCorrectionFrequency:
        correctionTargetFrequency = static_cast<float>(value);
        status = correctionAvailable ? 0 : TralvoErrorUnavailable;
        break;
    default:
        break;
    }
    // Runs for every id, since pitch and stretch both enter the delays; with unchanged factors it
    // gives the same delays again.
    UpdateBandDelays();
    return status;
}

// Piecewise linear lookup that holds the end values outside the curve; NaN gives the first. It
// expects ascending xs and at least one element in ys, even for a count of 0.
float StretchEngine::InterpolateCurve(float x, const float *xs, const float *ys, int64_t count)
{
    if (count < 1) return ys[0];  // an empty curve has no last point to read
    if (x < xs[0] || std::isnan(x)) return ys[0];
    if (x >= xs[count - 1]) return ys[count - 1];
    for (int64_t i = 1; i < count; ++i) {
        // The half-open test leaves xs[i] above xs[i - 1], so the division below never meets a
        // zero width. For x = 1.1 between (1.05, 0.15) and (1.15, 0.27), t is 0.5 and the result
        // 0.21.
        if (xs[i - 1] <= x && x < xs[i]) {
            const float t = (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
            return t * ys[i] + (1.0f - t) * ys[i - 1];
        }
    }
    return ys[0];
}

// Bands with shorter frames read later (P ≥ 1) or earlier (P < 1) by half the
// difference of the frame lengths, weighted by the delay curve at P.
void StretchEngine::UpdateBandDelays()
{
    const long double totalFactor = stretchFactor * pitchFactor;
    if (bandCount <= 0) return;
    const float weight = InterpolateCurve(static_cast<float>(totalFactor), delayCurveFactor, delayCurveWeight,
                                          delayCurveCount);
    for (int64_t b = 0; b < bandCount; ++b) {
        // Band 0 has the longest frame, so d is zero or negative below a total of 1 and zero or
        // positive from 1 on. With frames of 4096 and 1024 at a total of 2, d is 1536 and the
        // weight 0.71 gives 1090.
        const int64_t d = totalFactor < 1 ? fftSize[b] / 2 - fftSize[0] / 2 : fftSize[0] / 2 - fftSize[b] / 2;
        // Single-precision product, then truncated toward zero.
        bandDelay[b] = static_cast<int64_t>(static_cast<float>(d) * weight);
    }
    if (bandCount == 1) bandDelay[0] = 0;
    int64_t smallest = kMaxDelay;
    for (int64_t b = 0; b < bandCount; ++b)
        if (bandDelay[b] < smallest) smallest = bandDelay[b];
    // Shifts all delays so that the earliest band gets 0 and the differences stay. Frames of 4096,
    // 2048 and 1024 at a total of 0.5 (weight 1.1) give 0, -1126 and -1689, which become 1689, 563
    // and 0.
    for (int64_t b = 0; b < bandCount; ++b) bandDelay[b] -= smallest;
}
