#ifndef TRALVO_FUZZ_INPUT_SCRIPT_H
#define TRALVO_FUZZ_INPUT_SCRIPT_H

#include <cstdint>

#include "fuzz_choices.h"
#include "tralvo.h"

// The input side of one fuzzed engine: what its callback does call by call
// (a cycle of up to kMaxSteps steps), the signal it writes, and what the
// engine must observe of it (repaired samples, the end of the input). Its
// callbacks check the callback contract and end the process on a breach.
class InputScript {
public:
    static constexpr int kMaxSteps = 8;

    struct Step {
        Delivery delivery = Delivery::Full;
        Flavour flavour = Flavour::Clean;
        Reentry reentry = Reentry::None;
        uint16_t amount = 0;    // frames short or over, or the negative count
        uint16_t position = 0;  // where a single special sample goes
    };

    // The default: a clean tone of 16384 frames, delivered in full.
    InputScript();

    // Reads a new cycle of steps, input length and signal from the fuzz input.
    void Read(ByteReader &in);
    // Starts the input over for an engine of `channels` channels; the engine
    // is then at the start of a stream too.
    void Restart(long channels, bool interleaved);
    bool Interleaved() const { return interleavedInput; }

    // The callback of the calls from now on is only valid between Enter and
    // Leave, and then with this script as its user data; `engine` is the
    // engine whose process call it serves; `started` tells whether the
    // engine's stream had started (a hop had run) before the call.
    void Enter(TralvoHandle engine, bool started);
    void Leave();

    // Frames asked for since Enter.
    long askedInCall = 0;
    // The callback reset its engine since Enter.
    bool resetInCall = false;
    // The callback stored a property since Enter (possible within the first
    // hop of a stream), so the call ran on other settings than it was asked
    // about before.
    bool propertySetInCall = false;
    // Samples the engine must have taken as 0 or limited to 2^32 since Restart.
    long replaced = 0;
    long limited = 0;
    // The callback reported the end of the input since Restart.
    bool ended = false;
    // Input samples handed out, for the cost accounting of the session.
    long samplesWritten = 0;

    static long PlanarCallback(float **channels, long frames, void *userData);
    static long InterleavedCallback(float *samples, long frames, void *userData);

private:
    // Serves one callback call into the buffer of `count` frames addressed
    // by sample(c, i); returns the callback's result.
    template <typename SampleAt>
    long Serve(long frames, SampleAt sample);
    float NextSample(const Step &step, bool special, long channel);
    // The calls of a step's reentry, checked as far as the header promises.
    void Reenter(const Step &step);
    void QueryEngine() const;
    void SetEngineProperty(const Step &step);
    void Count(float value);
    static InputScript *Checked(void *userData, long frames, bool interleaved);

    Step steps[kMaxSteps];
    int stepCount = 1;
    int nextStep = 0;
    long length = 0;
    long remaining = 0;
    long channelCount = 1;
    bool interleavedInput = false;
    float amplitude = 0.5f;
    double phaseStep = 0.0;
    double phase = 0.0;
    uint32_t noise = 1;
    bool inCall = false;
    bool startedAtEnter = true;
    TralvoHandle handle = nullptr;
};

#endif
