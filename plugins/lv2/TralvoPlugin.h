// One instance of the LV2 plugin: pushed host blocks in, the engine's
// pulled stream in between, a fixed latency out.
//
// The host's input goes through a queue that starts with `lead` frames of
// silence, from which the engine's input callback is served; `lead` covers
// the most input that a process call may pull beyond the output it makes, at
// every pitch of the range. An event at input frame x thus comes out of the
// engine at x + lead + offset(pitch), and a delay line on the engine's
// output adds round(ceil(max offset) − offset(pitch)), so that the total
// stays the reported latency lead + ceil(max offset) whatever the pitch.
// Live pitch changes make the engine's stream drift from that offset (each
// glide adds output frames of its own, and silence goes in when the queue
// runs dry); the delay line takes the drift off as well.
#ifndef TRALVO_LV2_TRALVO_PLUGIN_H
#define TRALVO_LV2_TRALVO_PLUGIN_H

#include <array>
#include <cstdint>
#include <vector>

#include "PluginPorts.h"
#include "SampleRing.h"
#include "tralvo.h"

class TralvoPlugin {
public:
    TralvoPlugin(uint32_t channels, double sampleRate);
    ~TralvoPlugin();
    TralvoPlugin(const TralvoPlugin &) = delete;
    TralvoPlugin &operator=(const TralvoPlugin &) = delete;

    static bool RateSupported(double sampleRate);

    void Connect(uint32_t port, void *data);
    // Builds the engine for the activation-time controls and sizes every
    // buffer (allocates). Without an engine (a rate outside 44100 .. 48000
    // Hz, or one refused) the plugin passes its input through unchanged
    // with latency 0.
    void Activate();
    void Deactivate();
    // Allocates nothing, takes no lock, logs nothing. Every output sample is
    // finite and within ±1024: the input is limited to it, on the dry path
    // and the engine's, and so is what the two make together.
    void Run(uint32_t frames);

    // The engine's input callback.
    long Pull(float **channels, long frames);

private:
    struct TimeLine {
        int64_t lead = 0;       // silent frames ahead of the engine's input
        double offsetCeil = 0;  // ceil of the largest output offset over the pitch range
        int64_t latency = 0;    // lead + offsetCeil
        int64_t longestDelay = 0;
    };

    float ControlValue(Control control) const;
    bool CreateEngine();
    void ProbeTimeLine();
    void ApplyCorrection();
    void WarmUp();
    void SizeBuffers();
    void ApplyLiveControls();
    bool CorrectionMovedPitch();
    void RefreshDelayTarget();
    void StartDelayFade();
    float GainTarget() const;
    void RunChunk(uint32_t offset, uint32_t frames);
    void PassThrough(uint32_t frames);
    float WetSample(uint32_t channel, int64_t position) const;
    void StepFades();

    uint32_t channelCount;
    double rate;
    std::array<const float *, 2> inputs{};
    std::array<float *, 2> outputs{};
    std::array<const float *, kControlCount> controls{};
    float *latencyPort = nullptr;

    TralvoHandle engine = nullptr;
    bool correcting = false;
    TimeLine timeLine;
    double appliedPitch = 1.0;    // the pitch control's factor, as applied
    double correctedPitch = 1.0;  // the correction's factor, last seen
    double appliedFormant = 1.0;

    std::vector<SampleRing> queue;  // the engine's input
    int64_t queueRead = 0;
    std::vector<SampleRing> wet;    // the engine's output, by output frame
    std::vector<SampleRing> dry;    // the input, by input frame
    std::vector<std::vector<float>> engineBlock;
    std::vector<float *> engineChannels;
    int64_t position = 0;           // frames run since activation

    double drift = 0.0;         // output frames the engine's stream runs late
    int64_t nextPitchAt = 0;    // output frame from which a pitch change may start
    bool underrun = false;
    bool warming = false;
    int64_t wetTarget = 0;
    int64_t wetDelay = 0;
    int64_t nextWetDelay = 0;
    int64_t fadeLeft = 0;
    float wetGain = 0.0f;
};

#endif
