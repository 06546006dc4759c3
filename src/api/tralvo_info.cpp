// The exported functions that need no engine.
#include "tralvo.h"
#include "tralvo_version.h"

namespace {

constexpr long double kMinStretch = static_cast<long double>(0.1);
constexpr long double kMaxStretch = 10.0L;

constexpr char kVersion[] = TRALVO_VERSION_TEXT;

}  // namespace

extern "C" {

long double TralvoValidateStretchFactor(long double factor)
{
    // Written so that a NaN fails the first comparison and becomes the upper limit.
    long double v = factor < kMaxStretch ? factor : kMaxStretch;
    return v > kMinStretch ? v : kMinStretch;
}

long TralvoSetTuningTable(const float *table, TralvoHandle handle, long entryCount)
{
    (void)table;
    (void)handle;
    return entryCount != 0 ? TralvoErrorUnavailable : 0;
}

const char *TralvoVersion(void)
{
    return kVersion;
}

}  // extern "C"
