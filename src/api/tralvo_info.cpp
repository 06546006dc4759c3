// The exported functions that need no engine.
#include "tralvo.h"
#include "tralvo_version.h"

namespace {

// Answers questions from constants and arguments alone: the limits of the stretch factor, the text
// for an error code, the version, and whether a tuning table can be set. No engine is read or
// changed, so a call may come before any is created.
constexpr long double kMinStretch = static_cast<long double>(0.1);
constexpr long double kMaxStretch = 10.0L;

constexpr char kVersion[] = TRALVO_VERSION_TEXT;

}  // namespace

extern "C" {

// Clamps from above, then from below: 25 becomes 10, 0.05 becomes the lower limit and 1.5 passes
// unchanged.
long double TralvoValidateStretchFactor(long double factor)
{
    // Written so that a NaN fails the first comparison and becomes the upper limit.
    long double v = factor < kMaxStretch ? factor : kMaxStretch;
    // The limit is the double 0.1, slightly above one tenth, so where long double is wider, 0.1L
    // is raised to it.
    return v > kMinStretch ? v : kMinStretch;
}

long TralvoSetTuningTable(const float *table, TralvoHandle handle, long entryCount)
{
    (void)table;
    (void)handle;
    // Only an entry count of 0 succeeds; the table is neither read nor kept.
    return entryCount != 0 ? TralvoErrorUnavailable : 0;
}

const char *TralvoErrorMessage(long code)
{
    // The texts are string literals, so callers must not free them.
    switch (code) {
    case 0: return "no error";
    case TralvoErrorBadArgument: return "bad argument: a frame count of 0, a null buffer or an unknown property";
    case TralvoErrorAlreadySetUp: return "the engine is already set up";
    case TralvoErrorUnavailable: return "not available now or in this mode";
    case TralvoErrorSampleRate: return "sample rate outside 44100 to 48000 Hz";
    case TralvoErrorChannelCount: return "channel count outside 1 to 256";
    case TralvoErrorMode: return "unknown mode (200 to 205)";
    case TralvoErrorQuality: return "unknown quality (300 to 303)";
    case TralvoErrorNullCallback: return "no input callback";
    case TralvoErrorNotLive: return "only the pitch, stretch and formant factors change while streaming";
    case TralvoErrorCorrectionOwnsPitch: return "the pitch correction sets the pitch factor";
    case TralvoErrorOutOfMemory: return "out of memory";
    default: return "unknown error code";
    }
}

const char *TralvoVersion(void)
{
    return kVersion;
}

}  // extern "C"
