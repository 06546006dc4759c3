#include "TralvoPlugin.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLowestRate = 44100.0;
constexpr double kHighestRate = 48000.0;
constexpr long kQuality = TralvoQualityLevel1;
// The longest engine call: host blocks are run in pieces of this size, so
// that the look-ahead bound needs to cover no more.
constexpr uint32_t kChunkFrames = 512;
constexpr int kPitchRange = 24;  // semitones either way
// Block frames over which a live pitch change glides in the engine's
// resampler.
constexpr int kGlideFrames = 1024;
// Frames of silence the engine runs over at activation.
constexpr int64_t kWarmUpFrames = 48000;
// Frames of the delay line's crossfade when the pitch moves the offset.
constexpr int64_t kDelayFadeFrames = 1024;
// Frames over which mix and bypass move from one value to the next.
constexpr float kGainRampFrames = 512.0f;
// Slack of the input queue beyond the lead and a chunk: the engine's reads
// run ahead of its output by up to a block at the lowest pitch, and behind
// by the drift of its stream after live pitch changes.
constexpr int64_t kQueueSlack = 16384;
constexpr long kModes[] = {TralvoModeSingleBandShort, TralvoModeSingleBandLong, TralvoModeThreeBands,
                           TralvoModeFourBands,       TralvoModeSixBands,       TralvoModeElevenBands};

struct ControlRange {
    float low, high, initial;
};
// Ranges and defaults, as the bundle's description gives them.
constexpr ControlRange kControlRanges[kControlCount] = {
    {-24.0f, 24.0f, 0.0f}, {-24.0f, 24.0f, 0.0f}, {0.0f, 1.0f, 0.0f},      {0.0f, 1.0f, 1.0f},
    {0.0f, 1.0f, 0.0f},    {0.0f, 5.0f, 0.0f},    {0.0f, 1.0f, 0.0f},      {400.0f, 500.0f, 440.0f},
    {0.0f, 20.0f, 0.0f},   {0.0f, 2000.0f, 0.0f}, {0.0f, 1e6f, 0.0f}};

double semitones_to_factor(double semitones) { return std::pow(2.0, semitones / 12.0); }

long pull_input(float **channels, long frames, void *userData)
{
    return static_cast<TralvoPlugin *>(userData)->Pull(channels, frames);
}

// Output frames that a live change of the pitch factor from `from` to `to`
// adds to the engine's stream beyond what its blocks account for: the
// resampler's ratio moves linearly over the glide's block frames, each of
// which gives 1 / ratio output frames, while the blocks count 1 / to. So the
// output runs that much later than the reported offset says, for good.
double glide_shift(double from, double to)
{
    double shift = 0.0;
    for (int k = 1; k < kGlideFrames; ++k) {
        const double ratio = from + (to - from) * static_cast<double>(k) / kGlideFrames;
        shift += 1.0 / ratio - 1.0 / to;
    }
    return shift;
}

// The largest sample magnitude the plugin takes and gives, 2^10 (+60 dBFS):
// far above what a host mixes, far below what could overflow the sums of
// the plugins after it. The engine's own limit (2^32) lets an output of 4e9
// through.
constexpr float kSampleBound = 1024.0f;

// A sample within ±kSampleBound; a non-finite one becomes silence.
float bounded(float sample)
{
    return std::isfinite(sample) ? std::min(std::max(sample, -kSampleBound), kSampleBound) : 0.0f;
}

}  // namespace

TralvoPlugin::TralvoPlugin(uint32_t channels, double sampleRate)
    : channelCount(channels), rate(sampleRate), queue(channels), wet(channels), dry(channels),
      engineBlock(channels), engineChannels(channels)
{
    for (auto &block : engineBlock) block.assign(kChunkFrames, 0.0f);
    for (uint32_t c = 0; c < channels; ++c) engineChannels[c] = engineBlock[c].data();
}

TralvoPlugin::~TralvoPlugin() { Deactivate(); }

bool TralvoPlugin::RateSupported(double sampleRate)
{
    return sampleRate >= kLowestRate && sampleRate <= kHighestRate;
}

void TralvoPlugin::Connect(uint32_t port, void *data)
{
    if (port < channelCount) {
        inputs[port] = static_cast<const float *>(data);
    } else if (port < 2 * channelCount) {
        outputs[port - channelCount] = static_cast<float *>(data);
    } else if (port == control_port(Control::Latency, channelCount)) {
        latencyPort = static_cast<float *>(data);
    } else if (port - 2 * channelCount < kControlCount) {
        controls[port - 2 * channelCount] = static_cast<const float *>(data);
    }
}

// The port's value within its range; the default while it is unconnected.
float TralvoPlugin::ControlValue(Control control) const
{
    const auto index = static_cast<uint32_t>(control);
    const ControlRange &range = kControlRanges[index];
    const float *port = controls[index];
    if (port == nullptr || !std::isfinite(*port)) return range.initial;
    return std::min(std::max(*port, range.low), range.high);
}

void TralvoPlugin::Activate()
{
    Deactivate();
    timeLine = TimeLine();
    if (RateSupported(rate) && CreateEngine()) {
        ProbeTimeLine();
        ApplyCorrection();
        WarmUp();
    }
    SizeBuffers();
    position = 0;
    drift = 0.0;
    nextPitchAt = 0;
    wetTarget = 0;
    if (engine != nullptr) RefreshDelayTarget();
    wetDelay = nextWetDelay = wetTarget;
    fadeLeft = 0;
    wetGain = GainTarget();
}

void TralvoPlugin::Deactivate()
{
    TralvoDestroy(engine);
    engine = nullptr;
    for (auto &ring : queue) ring.Release();
    for (auto &ring : wet) ring.Release();
    for (auto &ring : dry) ring.Release();
}

bool TralvoPlugin::CreateEngine()
{
    const auto modeIndex = static_cast<size_t>(std::lround(ControlValue(Control::Mode)));
    const long mode = kModes[std::min(modeIndex, std::size(kModes) - 1)];
    long error = 0;
    engine = TralvoCreateMultichannel(mode, kQuality, static_cast<long>(channelCount), static_cast<float>(rate),
                                      &pull_input, &error);
    if (engine == nullptr) return false;
    // No read-ahead beyond need: the lead that the latency pays for covers
    // only what the engine reads.
    TralvoSetPropertyDouble(TralvoPropertyInputReadAhead, 0.0, engine);
    if (TralvoSetBandLimit(true, engine) != 0) {
        TralvoDestroy(engine);
        engine = nullptr;
        return false;
    }
    correcting = ControlValue(Control::Correction) >= 0.5f &&
                 (mode == TralvoModeSingleBandShort || mode == TralvoModeSingleBandLong);
    return true;
}

// Lead and offsets over the pitch range, semitone by semitone (both fall
// with the pitch, so the ends of the range decide), on the fresh engine
// whose properties may still be set.
void TralvoPlugin::ProbeTimeLine()
{
    int64_t lead = 0;
    double highest = -1e300, lowest = 1e300;
    for (int s = -kPitchRange; s <= kPitchRange; ++s) {
        TralvoSetPropertyDouble(TralvoPropertyPitchFactor, semitones_to_factor(s), engine);
        lead = std::max<int64_t>(lead, TralvoGetInputLookahead(kChunkFrames, engine) - kChunkFrames);
        const double offset = TralvoGetOutputOffset(engine);
        highest = std::max(highest, offset);
        lowest = std::min(lowest, offset);
    }
    timeLine.lead = lead;
    timeLine.offsetCeil = std::ceil(highest);
    timeLine.latency = lead + static_cast<int64_t>(timeLine.offsetCeil);
    // Beyond the offsets' span, room for an engine stream that runs early
    // after live changes: by up to the lead, past which the queue runs dry
    // and the silence put in moves it back.
    timeLine.longestDelay = static_cast<int64_t>(std::ceil(timeLine.offsetCeil - lowest)) + lead + 1;
    appliedPitch = correcting ? 1.0 : semitones_to_factor(ControlValue(Control::Pitch));
    TralvoSetPropertyDouble(TralvoPropertyPitchFactor, appliedPitch, engine);
    correctedPitch = appliedPitch;
    appliedFormant = 1.0;
}

void TralvoPlugin::ApplyCorrection()
{
    if (!correcting) return;
    const float target = ControlValue(Control::Target);
    TralvoSetPropertyDouble(TralvoPropertyPitchCorrection, 1.0, engine);
    TralvoSetPropertyDouble(TralvoPropertyReferenceFrequency, ControlValue(Control::Reference), engine);
    TralvoSetPropertyDouble(TralvoPropertyCorrectionSmoothing, ControlValue(Control::Smoothing), engine);
    TralvoSetPropertyDouble(TralvoPropertyCorrectionFrequency, target > 0.0f ? target : -1.0, engine);
}

void TralvoPlugin::SizeBuffers()
{
    for (uint32_t c = 0; c < channelCount; ++c) {
        queue[c].Reserve(2 * (timeLine.lead + kChunkFrames) + kQueueSlack);
        for (int64_t i = 0; i < timeLine.lead; ++i) queue[c].Write(0.0f);
        wet[c].Reserve(timeLine.longestDelay + kChunkFrames + 1);
        dry[c].Reserve(timeLine.latency + kChunkFrames + 1);
    }
    queueRead = 0;
}

// Runs the engine over silence and starts its stream afresh, so that the
// first blocks inside run() do not meet its memory for the first time (the
// page faults made the first calls the slowest by far). Silence leaves
// nothing behind that a clearing reset keeps.
void TralvoPlugin::WarmUp()
{
    warming = true;
    for (int64_t done = 0; done < kWarmUpFrames; done += kChunkFrames)
        TralvoProcess(engineChannels.data(), kChunkFrames, this, engine);
    warming = false;
    TralvoReset(true, engine);
}

long TralvoPlugin::Pull(float **channels, long frames)
{
    if (warming) {
        for (uint32_t c = 0; c < channelCount; ++c) std::fill(channels[c], channels[c] + frames, 0.0f);
        return frames;
    }
    const int64_t available = queue[0].WritePosition() - queueRead;
    const int64_t take = std::min<int64_t>(frames, std::max<int64_t>(available, 0));
    for (uint32_t c = 0; c < channelCount; ++c) {
        for (int64_t i = 0; i < take; ++i) channels[c][i] = queue[c].Read(queueRead + i);
        std::fill(channels[c] + take, channels[c] + frames, 0.0f);
    }
    queueRead += take;
    // A short count would be taken as silence anyway, and 0 as the end of
    // the stream: the whole request is always answered, and the silence
    // put in moves the rest of the stream that much later.
    drift += static_cast<double>(frames - take);
    if (take < frames) underrun = true;
    return frames;
}

// Pitch and formants through the live-change function, whenever they move.
// A new pitch waits until the glide of the one before is over (see
// glide_shift), at most a block and a glide.
void TralvoPlugin::ApplyLiveControls()
{
    const double wanted = semitones_to_factor(ControlValue(Control::Pitch));
    if (!correcting && wanted != appliedPitch && position >= nextPitchAt) {
        const double block = static_cast<double>(TralvoGetInputBufferSizeInFrames(engine));
        TralvoSetFactorLiveDouble(TralvoPropertyPitchFactor, wanted, engine);
        drift += glide_shift(appliedPitch, wanted);
        nextPitchAt = position + static_cast<int64_t>(std::ceil(
                                     block + kGlideFrames / std::min(appliedPitch, wanted))) + kChunkFrames;
        appliedPitch = wanted;
        RefreshDelayTarget();
    }
    const bool keep = ControlValue(Control::KeepFormants) >= 0.5f;
    const double formant = semitones_to_factor(ControlValue(Control::Formant)) / (keep ? appliedPitch : 1.0);
    if (formant != appliedFormant) {
        TralvoSetFactorLiveDouble(TralvoPropertyFormantFactor, formant, engine);
        appliedFormant = formant;
    }
}

// The output delay that brings the engine's output to the latency: the
// offset it reports and the drift of its time line.
void TralvoPlugin::RefreshDelayTarget()
{
    const double delay = timeLine.offsetCeil - TralvoGetOutputOffset(engine) - drift;
    wetTarget = std::min(std::max<int64_t>(std::llround(delay), 0), timeLine.longestDelay);
}

// Whether the correction set another pitch factor since the last call (the
// offset query is costly enough to be asked only then).
bool TralvoPlugin::CorrectionMovedPitch()
{
    const double pitch = TralvoGetPropertyDouble(TralvoPropertyPitchFactor, engine);
    if (pitch == correctedPitch) return false;
    correctedPitch = pitch;
    return true;
}

// A new delay is reached by a crossfade from the old one.
void TralvoPlugin::StartDelayFade()
{
    if (fadeLeft > 0 || wetTarget == wetDelay) return;
    nextWetDelay = wetTarget;
    fadeLeft = kDelayFadeFrames;
}

float TralvoPlugin::GainTarget() const
{
    return ControlValue(Control::Bypass) >= 0.5f ? 0.0f : ControlValue(Control::Mix);
}

void TralvoPlugin::Run(uint32_t frames)
{
    if (latencyPort != nullptr) *latencyPort = static_cast<float>(timeLine.latency);
    if (engine == nullptr) {
        PassThrough(frames);
        return;
    }
    ApplyLiveControls();
    for (uint32_t done = 0; done < frames; done += kChunkFrames)
        RunChunk(done, std::min(kChunkFrames, frames - done));
}

void TralvoPlugin::PassThrough(uint32_t frames)
{
    for (uint32_t c = 0; c < channelCount; ++c)
        for (uint32_t i = 0; i < frames; ++i) outputs[c][i] = bounded(inputs[c][i]);
}

void TralvoPlugin::RunChunk(uint32_t offset, uint32_t frames)
{
    for (uint32_t c = 0; c < channelCount; ++c) {
        for (uint32_t i = 0; i < frames; ++i) {
            const float sample = bounded(inputs[c][offset + i]);
            queue[c].Write(sample);
            dry[c].Write(sample);
        }
    }
    underrun = false;
    TralvoProcess(engineChannels.data(), frames, this, engine);
    if (underrun || (correcting && CorrectionMovedPitch())) RefreshDelayTarget();
    StartDelayFade();
    for (uint32_t c = 0; c < channelCount; ++c)
        for (uint32_t i = 0; i < frames; ++i) wet[c].Write(engineBlock[c][i]);

    const float target = GainTarget();
    const float step = 1.0f / kGainRampFrames;
    for (uint32_t i = 0; i < frames; ++i) {
        const int64_t at = position + i;
        wetGain = wetGain < target ? std::min(target, wetGain + step) : std::max(target, wetGain - step);
        for (uint32_t c = 0; c < channelCount; ++c) {
            const float drySample = dry[c].Read(at - timeLine.latency);
            outputs[c][offset + i] = bounded(wetGain * WetSample(c, at) + (1.0f - wetGain) * drySample);
        }
        StepFades();
    }
    position += frames;
}

float TralvoPlugin::WetSample(uint32_t channel, int64_t at) const
{
    const float current = wet[channel].Read(at - wetDelay);
    if (fadeLeft == 0) return current;
    const float next = wet[channel].Read(at - nextWetDelay);
    const float g = 1.0f - static_cast<float>(fadeLeft) / static_cast<float>(kDelayFadeFrames);
    return current + g * (next - current);
}

void TralvoPlugin::StepFades()
{
    if (fadeLeft == 0) return;
    if (--fadeLeft == 0) wetDelay = nextWetDelay;
}
