#ifndef TRALVO_BENCH_TRALVO_CONTENDER_H
#define TRALVO_BENCH_TRALVO_CONTENDER_H

#include "Contender.h"
#include "tralvo.h"

// A Tralvo engine of one mode and quality through the C interface; its
// callback delivers every frame asked for until the input ends.
class TralvoContender : public Contender {
public:
    // bandLimit: the low-pass against fold-over on (TralvoSetBandLimit).
    TralvoContender(long mode, long quality, bool bandLimit = false);
    ~TralvoContender() override;

    std::string Name() const override;
    bool Start(const float *input, long frames, double stretch, double pitch) override;
    long Pull(float *out, long frames) override;
    void Stop() override;

private:
    static long Deliver(float **channels, long frames, void *userData);

    long mode;
    long quality;
    bool bandLimit = false;
    TralvoHandle handle = nullptr;
    const float *input = nullptr;
    long inputFrames = 0;
    long position = 0;
};

#endif
