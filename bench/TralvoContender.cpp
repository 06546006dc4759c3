/*
 * Runs a Tralvo engine in which the input side is a callback: Pull() passes this object as user
 * data to TralvoProcess(), and Deliver() copies the next input frames from the position kept here.
 * The input buffer is borrowed and must outlive the stream.
 */
#include "TralvoContender.h"

#include <algorithm>
#include <cstring>

TralvoContender::TralvoContender(long modeValue, long qualityValue, bool limit)
    : mode(modeValue), quality(qualityValue), bandLimit(limit)
{
}

TralvoContender::~TralvoContender()
{
    Stop();
}

std::string TralvoContender::Name() const
{
    return "Tralvo " + std::to_string(mode) + "/" + std::to_string(quality) + (bandLimit ? " band-limited" : "");
}

bool TralvoContender::Start(const float *source, long frames, double stretch, double pitch)
{
    // Releases a handle left by an earlier stream before it is overwritten below.
    Stop();
    input = source;
    inputFrames = frames;
    position = 0;
    handle = TralvoCreate(mode, quality, 1, 44100.0f, Deliver);
    if (handle == nullptr) return false;
    // Stops at the first setting that is refused; the handle then stays held until Stop(), the
    // next Start() or the destructor.
    return TralvoSetProperty(TralvoPropertyStretchFactor, stretch, handle) == 0 &&
           TralvoSetProperty(TralvoPropertyPitchFactor, pitch, handle) == 0 && TralvoSetBandLimit(bandLimit, handle) == 0;
}

long TralvoContender::Pull(float *out, long frames)
{
    float *channels[1] = {out};
    const long result = TralvoProcess(channels, frames, this, handle);
    // A negative result becomes 0, which the caller reads as the end of the stream.
    return result > 0 ? result : 0;
}

void TralvoContender::Stop()
{
    TralvoDestroy(handle);
    handle = nullptr;
}

long TralvoContender::Deliver(float **channels, long frames, void *userData)
{
    TralvoContender &self = *static_cast<TralvoContender *>(userData);
    const long count = std::min(frames, self.inputFrames - self.position);
    if (count <= 0) return 0;
    std::memcpy(channels[0], self.input + self.position, sizeof(float) * (size_t)count);
    self.position += count;
    return count;
}
