/*
 * Runs SoundTouch as a pull source: Start() sets up a new engine and rewinds the input, and Pull()
 * alternates between putting input and checking the output until a request is covered. The input
 * buffer is borrowed and must outlive the stream.
 */
#include "SoundTouchContender.h"

#include <algorithm>
#include <cmath>

#include <soundtouch/SoundTouch.h>

SoundTouchContender::SoundTouchContender() = default;

SoundTouchContender::~SoundTouchContender() = default;

std::string SoundTouchContender::Name() const
{
    return "SoundTouch";
}

bool SoundTouchContender::Start(const float *source, long frames, double stretch, double pitch)
{
    engine.reset(new soundtouch::SoundTouch());
    engine->setSampleRate(44100);
    engine->setChannels(1);
    engine->setTempo(1.0 / stretch);
    // Turns the factor into semitones: 2 gives 12, 0.5 gives -12.
    engine->setPitchSemiTones(12.0 * std::log2(pitch));
    input = source;
    inputFrames = frames;
    position = 0;
    flushed = false;
    return true;
}

long SoundTouchContender::Pull(float *out, long frames)
{
    while (!flushed && (long)engine->numSamples() < frames) {
        if (position < inputFrames) {
            const long count = std::min(frames, inputFrames - position);
            engine->putSamples(input + position, (unsigned)count);
            position += count;
        } else {
            // Flushed once, after all input is in; the flag also ends the loop when the remaining
            // output is short.
            engine->flush();
            flushed = true;
        }
    }
    return (long)engine->receiveSamples(out, (unsigned)frames);
}

void SoundTouchContender::Stop()
{
    engine.reset();
}
