#ifndef TRALVO_BENCH_RUBBER_BAND_CONTENDER_H
#define TRALVO_BENCH_RUBBER_BAND_CONTENDER_H

#include <memory>

#include "Contender.h"

namespace RubberBand {
class RubberBandStretcher;
}

// Rubber Band in real-time mode (OptionProcessRealTime, otherwise default
// options) with the R2 (faster) or R3 (finer) engine. A pull feeds input as
// getSamplesRequired() asks until available() covers the request, then
// retrieves it.
class RubberBandContender : public Contender {
public:
    explicit RubberBandContender(bool finer);
    ~RubberBandContender() override;

    std::string Name() const override;
    bool Start(const float *input, long frames, double stretch, double pitch) override;
    long Pull(float *out, long frames) override;
    void Stop() override;

private:
    // Feeds one block; the last one is marked final.
    void Feed(long frames);

    bool finer;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    const float *input = nullptr;
    long inputFrames = 0;
    long position = 0;
    bool finalFed = false;
};

#endif
