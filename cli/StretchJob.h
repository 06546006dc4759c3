#ifndef TRALVO_CLI_STRETCH_JOB_H
#define TRALVO_CLI_STRETCH_JOB_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FactorMap.h"
#include "RateConverter.h"
#include "tralvo.h"

// What the engine is asked to do, as the engine's properties take it.
struct StretchSettings {
    long mode = TralvoModeSingleBandShort;
    long quality = TralvoQualityLevel1;
    bool spectral = false;  // property 103 off: bands processed spectrally
    // The engine's low-pass against fold-over, for transpositions up (and
    // the correction, which may transpose up).
    bool antialias = true;
    long double stretch = 1.0L;
    long double pitch = 1.0L;
    long double formant = 1.0L;
    bool correct = false;  // pitch correction (one-band modes only)
    double referenceHz = 440.0;
    double smoothing = 0.0;
    double targetHz = -1.0;  // above 0: fixed target instead of the nearest semitone
    // Compensate the engine's output offset, so that an event at input time t
    // lands near t × stretch (false: keep the stream from its first frame).
    bool align = true;
    // The formant factor follows the pitch: 1 / pitch (also along a pitch map).
    bool keepFormants = false;
    // Factors that change along the stream, followed by live changes between
    // process calls. With a map, the factor above is its value at the start.
    TimeMap timeMap;
    PitchMap pitchMap;
};

// The largest pitch factor of the run.
long double PeakPitch(const StretchSettings &settings);

// Output frames of a stream of `frames` input frames: round(frames × stretch),
// or where the time map puts the input's end.
int64_t StretchedLength(const StretchSettings &settings, int64_t frames);

// True when the settings leave the audio as it is: every factor exactly 1,
// no map and no correction. The tool then copies instead of processing.
bool LeavesAudioAsIs(const StretchSettings &settings);

struct StreamFormat {
    int channels = 1;
    double sampleRate = 44100;
    int64_t frames = 0;
};

struct StretchResult {
    bool ok = false;
    std::string error;
    int64_t framesOut = 0;
    double seconds = 0;   // wall-clock time of the run
    bool copied = false;  // the settings left the audio as it is: copied, not processed
    int64_t replaced = 0; // non-finite input samples replaced by 0
    int64_t limited = 0;  // input samples beyond ±kSampleLimit limited to it
};

// The engine limits its input to ±2^32 (tralvo.h); the tool does so before
// its rate conversion and its copy at factor 1, so that every path agrees.
constexpr float kSampleLimit = 4294967296.0f;

// Replaces every non-finite sample of `samples[0, count)` with 0; returns how many.
int64_t ReplaceNonFinite(float *samples, int64_t count);
// Limits every sample of `samples[0, count)` beyond ±kSampleLimit to it; returns how many.
int64_t LimitSamples(float *samples, int64_t count);
// What a run repaired in its input, one sentence each ("3 non-finite input
// samples were replaced by silence", "2 samples beyond ±2^32 were limited").
std::vector<std::string> RepairNotes(const StretchResult &result);

// (framesWritten, framesTotal), after every block written.
using ReportProgress = std::function<void(int64_t, int64_t)>;

constexpr double kEngineMinRate = 44100;
constexpr double kEngineMaxRate = 48000;
// Stream rates that the conversion to and from the engine's rates takes.
constexpr double kStreamMinRate = 1000;
constexpr double kStreamMaxRate = 768000;

// True when a stream at `sampleRate` can be stretched; otherwise `error` names the range.
bool StreamRateSupported(double sampleRate, std::string &error);

// Rate the engine runs at for a stream at `sampleRate`: the nearest rate it takes.
double EngineRate(double sampleRate);

// round(frames * stretch), halves away from zero.
int64_t OutputFrames(int64_t frames, long double stretch);

// An engine owned by the tool, destroyed with TralvoDestroy.
struct EngineDeleter {
    void operator()(TralvoHandle engine) const { TralvoDestroy(engine); }
};
using EngineHandle = std::unique_ptr<void, EngineDeleter>;

// An engine holding all `channels`, with the settings applied; null with
// `error` set when the engine refuses the set-up or a setting.
EngineHandle CreateEngine(const StretchSettings &settings, int channels, float rate,
                          TralvoPlanarInputCallback callback, std::string &error);

// Stretches a whole stream: reads format.frames frames through `read`, and
// writes exactly StretchedLength(settings, format.frames) frames through
// `write`, trimming or padding the end of what the engine delivers. Streams at
// rates the engine does not take are converted to EngineRate and back.
StretchResult RunStretch(const StretchSettings &settings, const StreamFormat &format, const ReadAudio &read,
                         const WriteAudio &write, const ReportProgress &progress = nullptr);

// RunStretch from and to memory: `input` holds interleaved frames of `channels`
// channels, `output` receives the stretched ones.
StretchResult StretchBuffer(const StretchSettings &settings, int channels, double sampleRate,
                            const std::vector<float> &input, std::vector<float> &output);

#endif
