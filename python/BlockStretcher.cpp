/*
 * Turns pushed blocks into the pulled input the engine expects. Process appends to a planar queue
 * and calls Run, which requests fixed-size output blocks while the queue can cover them; during
 * each request the engine calls back through Pull into Serve, which copies from the queue. Flush
 * marks the input as ended, so that Run goes on until the engine's stream ends, and Reset clears
 * the flags and counters for a new stream.
 */
#include "BlockStretcher.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Output frames asked of the engine per process call.
constexpr long kRequestFrames = 512;
// Taken input frames kept at the queue's front before they are dropped.
constexpr size_t kDropAfterFrames = 1 << 16;

}  // namespace

BlockStretcher::BlockStretcher(const StretchSettings &settings, int channels, double sampleRate)
    : channels_(channels), queue_(channels), block_(channels, std::vector<float>(kRequestFrames))
{
    std::string error;
    engine_ = CreateEngine(settings, channels, static_cast<float>(sampleRate), &BlockStretcher::Pull, error);
    if (!engine_) throw std::invalid_argument(error);
    // These pointers stay valid because block_ is not resized after construction.
    for (auto &b : block_) blockPointers_.push_back(b.data());
}

// The engine takes a plain function; `self` is the pointer that Run hands to TralvoProcess.
long BlockStretcher::Pull(float **channels, long frames, void *self)
{
    return static_cast<BlockStretcher *>(self)->Serve(channels, frames);
}

long BlockStretcher::Serve(float **channels, long frames)
{
    const long n = static_cast<long>(std::min<int64_t>(frames, framesQueued()));
    for (int c = 0; c < channels_; ++c) std::copy_n(queue_[c].begin() + taken_, n, channels[c]);
    taken_ += n;
    // A short delivery after the end of the input is normal and is not counted.
    if (n < frames && !inputEnded_) framesStarved_ += frames - n;
    return n;
}

void BlockStretcher::Run(std::vector<float> &output)
{
    while (!streamEnded_) {
        // Asked again before each request, since the engine's callback has just consumed part of
        // the queue. Once the input has ended the test is skipped, so that the tail can come out.
        if (!inputEnded_ && framesQueued() < TralvoGetInputLookahead(kRequestFrames, engine_.get())) break;
        const long status = TralvoProcess(blockPointers_.data(), kRequestFrames, this, engine_.get());
        const long delivered = TralvoGetDeliveredFrames(engine_.get());
        const size_t start = output.size();
        output.resize(start + static_cast<size_t>(delivered) * channels_);
        for (long i = 0; i < delivered; ++i)
            for (int c = 0; c < channels_; ++c) output[start + i * channels_ + c] = block_[c][i];
        framesOut_ += delivered;
        // The frames delivered by this last call are already appended. From here on Run makes no
        // engine call until Reset clears the flag.
        if (status != kRequestFrames) streamEnded_ = true;
    }
    DropTaken();
}

void BlockStretcher::DropTaken()
{
    // Erasing from the front moves the remaining samples, so it waits until 65536 frames are taken
    // instead of happening at each call.
    if (taken_ < kDropAfterFrames) return;
    for (auto &q : queue_) q.erase(q.begin(), q.begin() + taken_);
    taken_ = 0;
}

void BlockStretcher::Process(const float *interleaved, int64_t frames, std::vector<float> &output)
{
    for (int c = 0; c < channels_; ++c) {
        std::vector<float> &q = queue_[c];
        const size_t start = q.size();
        q.resize(start + static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) q[start + i] = interleaved[i * channels_ + c];
    }
    Run(output);
}

void BlockStretcher::Flush(std::vector<float> &output)
{
    // Set before Run, which would otherwise stop at the look-ahead test and leave the tail in the
    // engine.
    inputEnded_ = true;
    Run(output);
}

void BlockStretcher::Reset()
{
    TralvoReset(true, engine_.get());
    for (auto &q : queue_) q.clear();
    taken_ = 0;
    inputEnded_ = false;
    streamEnded_ = false;
    framesOut_ = 0;
    framesStarved_ = 0;
}

long BlockStretcher::SetFactorLive(long id, long double value)
{
    return TralvoSetFactorLive(id, value, engine_.get());
}

long double BlockStretcher::Factor(long id) const
{
    return TralvoGetProperty(id, engine_.get());
}
