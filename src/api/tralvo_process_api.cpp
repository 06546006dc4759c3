// The exported processing and property functions.
#include "engine/StretchEngine.h"
#include "input/InputFeeder.h"
#include "tralvo.h"

namespace {

// Turns a handle back into its StretchEngine and forwards each exported call to it. A null handle
// is answered with zero or false instead of being dereferenced, so a 0 from a setter does not
// prove that an engine took the value. Properties and the band limit can change only while the
// engine is at the start of its stream; the live setter skips that test but accepts just three
// factors.
StretchEngine *engine_of(TralvoHandle handle)
{
    return static_cast<StretchEngine *>(handle);
}

}  // namespace

extern "C" {

long TralvoProcess(float **channels, long frames, void *userData, TralvoHandle handle)
{
    if (handle == nullptr) return 0;
    // The type of the buffer argument selects the Process overload: float ** here, float * in the
    // interleaved function.
    return static_cast<long>(engine_of(handle)->Process(channels, frames, userData));
}

long TralvoProcessInterleaved(float *samples, long frames, void *userData, TralvoHandle handle)
{
    if (handle == nullptr) return 0;
    return static_cast<long>(engine_of(handle)->Process(samples, frames, userData));
}

long TralvoGetInputBufferSizeInFrames(TralvoHandle handle)
{
    if (handle == nullptr) return 0;
    return static_cast<long>(engine_of(handle)->GetInputBufferSizeInFrames());
}

long TralvoGetDeliveredFrames(TralvoHandle handle)
{
    if (handle == nullptr) return 0;
    return static_cast<long>(engine_of(handle)->deliveredFrames);
}

long TralvoGetInputLookahead(long frames, TralvoHandle handle)
{
    if (handle == nullptr) return 0;
    return static_cast<long>(engine_of(handle)->InputLookahead(frames));
}

long TralvoSetFactorLive(long id, long double value, TralvoHandle handle)
{
    if (handle == nullptr) return 0;
    StretchEngine *engine = engine_of(handle);
    // The id is tested first, so an unsupported one reports TralvoErrorNotLive whether or not
    // pitch correction is on.
    if (id != TralvoPropertyPitchFactor && id != TralvoPropertyStretchFactor && id != TralvoPropertyFormantFactor)
        return TralvoErrorNotLive;
    // Only the pitch factor is blocked by the correction; stretch and formant can still change
    // live.
    if (id == TralvoPropertyPitchFactor && engine->pitchCorrectionEnabled) return TralvoErrorCorrectionOwnsPitch;
    return static_cast<long>(engine->SetFactorLive(id, value));
}

long TralvoSetFactorLiveDouble(long id, double value, TralvoHandle handle)
{
    // Delegating keeps the null test and both refusals identical for the two value types.
    return TralvoSetFactorLive(id, static_cast<long double>(value), handle);
}

long TralvoSetBandLimit(bool on, TralvoHandle handle)
{
    if (handle == nullptr) return 0;
    StretchEngine *engine = engine_of(handle);
    // Read only after the null test, since the flag lives in the engine.
    if (!engine->atStreamStart) return TralvoErrorUnavailable;
    return static_cast<long>(engine->SetBandLimit(on));
}

bool TralvoGetBandLimit(TralvoHandle handle)
{
    return handle != nullptr && engine_of(handle)->bandLimit;
}

long TralvoGetInputRepairs(long *replaced, long *limited, TralvoHandle handle)
{
    // Starting from zero means a null handle still writes defined values to the caller's
    // variables.
    long replacedCount = 0, limitedCount = 0;
    if (handle != nullptr) {
        const InputFeeder *feeder = engine_of(handle)->inputFeeder;
        replacedCount = static_cast<long>(feeder->replacedSamples);
        limitedCount = static_cast<long>(feeder->limitedSamples);
    }
    // Either pointer may be null on its own; the return value is still the sum, so 3 replaced and
    // 2 limited samples give 5.
    if (replaced != nullptr) *replaced = replacedCount;
    if (limited != nullptr) *limited = limitedCount;
    return replacedCount + limitedCount;
}

double TralvoGetOutputOffset(TralvoHandle handle)
{
    if (handle == nullptr) return 0.0;
    return engine_of(handle)->OutputOffset();
}

long double TralvoGetProperty(long id, TralvoHandle handle)
{
    if (handle == nullptr) return 0.0L;
    return engine_of(handle)->GetProperty(id);
}

// Properties change only at the start of a stream; once a hop has run the
// engine refuses them until a clearing reset.
long TralvoSetProperty(long id, long double value, TralvoHandle handle)
{
    if (handle == nullptr) return 0;
    StretchEngine *engine = engine_of(handle);
    if (!engine->atStreamStart) return TralvoErrorUnavailable;
    return static_cast<long>(engine->SetProperty(id, value));
}

double TralvoGetPropertyDouble(long id, TralvoHandle handle)
{
    // Narrowing can round: a property holding 0.1L comes back as the nearest double.
    return static_cast<double>(TralvoGetProperty(id, handle));
}

long TralvoSetPropertyDouble(long id, double value, TralvoHandle handle)
{
    // Widening is exact but adds no precision, so 0.1 arrives as the double 0.1 and not as 0.1L.
    return TralvoSetProperty(id, static_cast<long double>(value), handle);
}

}  // extern "C"
