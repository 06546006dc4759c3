// Hands out the driver's blocks to process calls of any length.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/StretchEngine.h"

namespace {

// Two's-complement wrap of an integral double to 32 bits, widened again.
int64_t wrap_to_int32(double value)
{
    constexpr double kTwo32 = 4294967296.0;
    double m = std::fmod(value, kTwo32);
    if (std::isnan(m)) return 0;
    if (m < 0) m += kTwo32;
    const uint64_t bits = static_cast<uint64_t>(m);
    return bits >= 0x80000000u ? static_cast<int64_t>(bits) - static_cast<int64_t>(0x100000000) : static_cast<int64_t>(bits);
}

// Hands out `frames` frames of the driver's blocks, running the driver when a
// block is used up: copy(i, position, n) moves n frames from block position
// `position` to output frame i. Returns `frames`, or 0 when the driver ends
// the stream (what was handed out stays).
template <typename Copy>
int64_t deliver(StretchEngine &e, int64_t frames, void *userData, Copy copy)
{
    for (int64_t i = 0; i < frames;) {
        if (e.outputPosition >= e.outputAvailable) {
            e.outputPosition = 0;
            e.outputAvailable = e.ProcessHop(e.outputBuffers, userData);
        }
        if (e.outputAvailable == 0) return 0;
        const int64_t n = std::min(frames - i, e.outputAvailable - e.outputPosition);
        copy(i, e.outputPosition, n);
        e.outputPosition += n;
        e.deliveredFrames += n;
        i += n;
    }
    return frames;
}

}  // namespace

int64_t StretchEngine::Process(float **channels, int64_t frames, void *userData)
{
    deliveredFrames = 0;
    if (frames == 0 || channels == nullptr) return TralvoErrorBadArgument;
    if (frames < 0) return frames;
    for (int64_t c = 0; c < channelCount; ++c) std::memset(channels[c], 0, sizeof(float) * frames);
    return deliver(*this, frames, userData, [&](int64_t i, int64_t position, int64_t n) {
        for (int64_t c = 0; c < channelCount; ++c)
            std::memcpy(channels[c] + i, outputBuffers[c] + position, sizeof(float) * n);
    });
}

int64_t StretchEngine::Process(float *samples, int64_t frames, void *userData)
{
    deliveredFrames = 0;
    if (frames == 0 || samples == nullptr) return TralvoErrorBadArgument;
    if (frames < 0) return frames;
    if (channelCount > 0) std::memset(samples, 0, sizeof(float) * frames * channelCount);
    return deliver(*this, frames, userData, [&](int64_t i, int64_t position, int64_t n) {
        for (int64_t k = 0; k < n; ++k)
            for (int64_t c = 0; c < channelCount; ++c)
                samples[(i + k) * channelCount + c] = outputBuffers[c][position + k];
    });
}

// Nominal output frames of one driver run at the current pitch factor, from
// the last band's hop truncated (not rounded as in the driver).
int64_t StretchEngine::GetInputBufferSizeInFrames()
{
    if (bandCount < 1) return 0;
    const int64_t last = bandCount - 1;
    const int64_t hop = static_cast<int64_t>(static_cast<float>(fftSize[last]) / overlap);
    const int64_t frames = hop * (fftSize[0] / fftSize[last]);
    const double x = static_cast<double>(static_cast<long double>(frames) / pitchFactor);
    const double rounded = x >= 0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
    return wrap_to_int32(rounded);
}
