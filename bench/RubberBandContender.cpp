/*
 * Runs a Rubber Band stretcher as a pull source over one block of mono input. Start() builds a new
 * stretcher and rewinds the read position, Pull() calls Feed() until enough output waits or the
 * final block has gone in, and Stop() frees the stretcher. The input is kept as a pointer, so the
 * caller's buffer must outlive the stream.
 */
#include "RubberBandContender.h"

#include <algorithm>

#include <rubberband/RubberBandStretcher.h>

namespace {

// What a pull feeds when the stretcher asks for nothing yet has too little
// output: the host's call size.
constexpr long kIdleFeed = 512;

}  // namespace

RubberBandContender::RubberBandContender(bool finerEngine) : finer(finerEngine) {}

RubberBandContender::~RubberBandContender() = default;

std::string RubberBandContender::Name() const
{
    return finer ? "Rubber Band R3 (finer)" : "Rubber Band R2 (faster)";
}

bool RubberBandContender::Start(const float *source, long frames, double stretch, double pitch)
{
    using RubberBand::RubberBandStretcher;
    const RubberBandStretcher::Options options =
        RubberBandStretcher::OptionProcessRealTime |
        (finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster);
    stretcher.reset(new RubberBandStretcher(44100, 1, options, stretch, pitch));
    input = source;
    inputFrames = frames;
    position = 0;
    finalFed = false;
    return true;
}

void RubberBandContender::Feed(long frames)
{
    // The block that reaches the end carries the final flag itself: with 1000 frames left and 700
    // asked for each time, 700 go in unflagged, then 300 flagged.
    const long count = std::min(frames, inputFrames - position);
    const float *channels[1] = {input + position};
    position += count;
    finalFed = position >= inputFrames;
    stretcher->process(channels, (size_t)count, finalFed);
}

long RubberBandContender::Pull(float *out, long frames)
{
    while (!finalFed && stretcher->available() < frames) {
        const long required = (long)stretcher->getSamplesRequired();
        Feed(required > 0 ? required : kIdleFeed);
    }
    const int available = stretcher->available();
    // The loop above leaves too little output only once the final block is in, so nothing
    // available here means the stream has ended.
    if (available <= 0) return 0;
    float *channels[1] = {out};
    return (long)stretcher->retrieve(channels, (size_t)std::min<long>(available, frames));
}

void RubberBandContender::Stop()
{
    stretcher.reset();
}
