#ifndef TRALVO_BENCH_CONTENDER_H
#define TRALVO_BENCH_CONTENDER_H

#include <string>

// One engine under measurement, driven as a real-time host drives it: a
// fresh stream per run, output pulled in calls of a fixed size.
class Contender {
public:
    virtual ~Contender() = default;

    virtual std::string Name() const = 0;
    // Starts a fresh stream of input[0 .. frames) (mono, 44100 Hz) at the
    // factors; all construction and set-up happens here, outside the timing.
    virtual bool Start(const float *input, long frames, double stretch, double pitch) = 0;
    // Writes up to `frames` output frames to `out` and returns how many; 0
    // once the stream has ended.
    virtual long Pull(float *out, long frames) = 0;
    // Releases the stream's engine.
    virtual void Stop() = 0;
};

#endif
