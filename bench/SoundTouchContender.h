#ifndef TRALVO_BENCH_SOUND_TOUCH_CONTENDER_H
#define TRALVO_BENCH_SOUND_TOUCH_CONTENDER_H

#include <memory>

#include "Contender.h"

namespace soundtouch {
class SoundTouch;
}

// SoundTouch with its default settings, the stretch as setTempo(1 /
// stretch) and the pitch as setPitchSemiTones. A pull puts input in blocks
// of the pull's size until numSamples() covers the request (flushing at the
// end of the input), then receives it.
class SoundTouchContender : public Contender {
public:
    SoundTouchContender();
    ~SoundTouchContender() override;

    std::string Name() const override;
    bool Start(const float *input, long frames, double stretch, double pitch) override;
    long Pull(float *out, long frames) override;
    void Stop() override;

private:
    std::unique_ptr<soundtouch::SoundTouch> engine;
    const float *input = nullptr;
    long inputFrames = 0;
    long position = 0;
    bool flushed = false;
};

#endif
