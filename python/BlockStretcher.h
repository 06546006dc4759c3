#ifndef TRALVO_PYTHON_BLOCK_STRETCHER_H
#define TRALVO_PYTHON_BLOCK_STRETCHER_H

#include <cstdint>
#include <vector>

#include "StretchJob.h"

// The engine fed in blocks by a host. Input is queued, and the engine runs
// only while the queue holds its look-ahead bound for the next request
// (TralvoGetInputLookahead), so it never takes a short delivery, which it
// would read as silence, before the input ends. The output stream is the
// engine's as it is (no alignment, no length), the same however the input
// is split into blocks.
class BlockStretcher {
public:
    // Throws std::invalid_argument with the engine's reason when it refuses
    // the set-up or a setting.
    BlockStretcher(const StretchSettings &settings, int channels, double sampleRate);

    int channels() const { return channels_; }
    bool ended() const { return inputEnded_; }
    int64_t framesOut() const { return framesOut_; }
    // Input frames the engine asked for and did not get before the input
    // ended; 0 unless the look-ahead bound failed.
    int64_t framesStarved() const { return framesStarved_; }
    int64_t framesQueued() const { return static_cast<int64_t>(queue_[0].size() - taken_); }

    // Queues `frames` interleaved frames and appends the output they make
    // available to `output` (interleaved).
    void Process(const float *interleaved, int64_t frames, std::vector<float> &output);
    // Ends the input and appends the rest of the stream to `output`.
    void Flush(std::vector<float> &output);
    // A new stream (TralvoReset(true)): the queue is emptied.
    void Reset();

    // TralvoSetFactorLive's status.
    long SetFactorLive(long id, long double value);
    long double Factor(long id) const;
    TralvoHandle engine() const { return engine_.get(); }

private:
    static long Pull(float **channels, long frames, void *self);
    long Serve(float **channels, long frames);
    void Run(std::vector<float> &output);
    void DropTaken();

    EngineHandle engine_;
    int channels_;
    std::vector<std::vector<float>> queue_;  // planar input; the first taken_ frames are the engine's
    size_t taken_ = 0;
    bool inputEnded_ = false;
    bool streamEnded_ = false;
    std::vector<std::vector<float>> block_;
    std::vector<float *> blockPointers_;
    int64_t framesOut_ = 0;
    int64_t framesStarved_ = 0;
};

#endif
