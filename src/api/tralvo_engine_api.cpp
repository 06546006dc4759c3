// The exported creation, reset and destruction of engines.
#include <cmath>
#include <new>

#include "engine/StretchEngine.h"
#include "tralvo.h"

namespace {

// Builds StretchEngine objects for the C interface and hands them out as opaque handles. There are
// two routes: the multichannel functions check every argument and report an error code, while the
// plain ones check only rate and channel count and signal failure by a null handle alone. Both end
// in the same helper, so a handle that is not null belongs to an engine whose set-up succeeded.
// The caller owns it until TralvoDestroy.
constexpr float kLowestRate = 44100.0f;
constexpr float kHighestRate = 48000.0f;

// The rate is tested as the float it arrives as: 44099.9 is 44099.898 and
// refused. Creation takes exactly one channel.
bool accepts_arguments(long channelCount, float sampleRate)
{
    // NaN fails both range comparisons, so it needs its own test. Both limits themselves are
    // accepted.
    if (sampleRate > kHighestRate || sampleRate < kLowestRate || std::isnan(sampleRate)) return false;
    return channelCount == 1;
}

// The handle of a set-up engine; an engine whose set-up failed is destroyed.
TralvoHandle handed(StretchEngine *engine)
{
    // Null arrives here when the non-throwing new found no memory.
    if (engine == nullptr) return nullptr;
    // A constructor has no return value, so isSetUp carries its outcome.
    if (!engine->isSetUp) {
        delete engine;
        return nullptr;
    }
    return engine;
}

// The template lets one body serve the planar and the interleaved callback types. Mode, quality
// and callback go to the constructor as given.
template <typename Callback>
TralvoHandle create_engine(long mode, long quality, long channelCount, float sampleRate, Callback callback)
{
    if (!accepts_arguments(channelCount, sampleRate)) return nullptr;
    return handed(new (std::nothrow)
                      StretchEngine(mode, quality, channelCount, sampleRate, StretchEngine::OverlapFor(quality), callback));
}

bool known_mode(long mode)
{
    // A range test works only while the mode constants stay consecutive; a new mode must lie
    // between these two or move a bound.
    return mode >= TralvoModeSingleBandLong && mode <= TralvoModeElevenBands;
}

bool known_quality(long quality)
{
    return quality >= TralvoQualityLevel0 && quality <= TralvoQualityLevel3;
}

// Why the library's own create functions refuse these arguments, or 0.
long refusal_of(long mode, long quality, long channelCount, float sampleRate, bool callbackMissing)
{
    // The first failing test decides the code: a rate of 8000 with 0 channels reports the sample
    // rate, not the channel count.
    if (sampleRate > kHighestRate || sampleRate < kLowestRate || std::isnan(sampleRate)) return TralvoErrorSampleRate;
    if (channelCount < 1 || channelCount > TralvoMaxChannelCount) return TralvoErrorChannelCount;
    if (!known_mode(mode)) return TralvoErrorMode;
    if (!known_quality(quality)) return TralvoErrorQuality;
    if (callbackMissing) return TralvoErrorNullCallback;
    return 0;
}

template <typename Callback>
TralvoHandle create_checked(long mode, long quality, long channelCount, float sampleRate, Callback callback,
                           long *error)
{
    long status = refusal_of(mode, quality, channelCount, sampleRate, callback == nullptr);
    TralvoHandle handle = nullptr;
    if (status == 0) {
        handle = handed(new (std::nothrow) StretchEngine(mode, quality, channelCount, sampleRate,
                                                         StretchEngine::OverlapFor(quality), callback));
        // The arguments have passed by now, so a null handle means a failed allocation or a failed
        // set-up, and both report this code.
        if (handle == nullptr) status = TralvoErrorOutOfMemory;
    }
    // Written on success too, as 0, so the caller need not clear it first. A null pointer skips
    // the report.
    if (error != nullptr) *error = status;
    return handle;
}

}  // namespace

extern "C" {

TralvoHandle TralvoCreateMultichannel(long mode, long quality, long channelCount, float sampleRate,
                                      TralvoPlanarInputCallback callback, long *error)
{
    return create_checked(mode, quality, channelCount, sampleRate, callback, error);
}

TralvoHandle TralvoCreateMultichannelInterleaved(long mode, long quality, long channelCount, float sampleRate,
                                                 TralvoInterleavedInputCallback callback, long *error)
{
    return create_checked(mode, quality, channelCount, sampleRate, callback, error);
}


TralvoHandle TralvoCreate(long mode, long quality, long channelCount, float sampleRate,
                          TralvoPlanarInputCallback callback)
{
    return create_engine(mode, quality, channelCount, sampleRate, callback);
}

TralvoHandle TralvoCreateInterleaved(long mode, long quality, long channelCount, float sampleRate,
                                     TralvoInterleavedInputCallback callback)
{
    return create_engine(mode, quality, channelCount, sampleRate, callback);
}

void TralvoDestroy(TralvoHandle handle)
{
    if (handle == nullptr) return;
    delete static_cast<StretchEngine *>(handle);
}

void TralvoReset(bool clearState, TralvoHandle handle)
{
    if (handle == nullptr) return;
    // The engine object survives a reset, so the handle stays valid.
    static_cast<StretchEngine *>(handle)->Reset(clearState);
}

}  // extern "C"
