#ifndef TRALVO_STRETCH_ENGINE_H
#define TRALVO_STRETCH_ENGINE_H

#include <atomic>
#include <cstdint>

#include "engine/period_kernels.h"
#include "tralvo.h"

class BandLimiter;
class BandProcessor;
class FourierTransform;
class InputFeeder;
class Resampler;

// The engine behind a handle: band layout, buffers, the hop driver and its
// steps, output delivery and properties.
class StretchEngine {
public:
    static constexpr int kMaxBands = 25;
    static constexpr int kMaxEdges = kMaxBands + 1;
    static constexpr int kMaxCurvePoints = 100;
    // Mode 200 halves its analysed period for the read moves until it is at
    // most this many frames at 44100 Hz.
    static constexpr float kLongModePeriodLimit = 300.0f;
    // Frames before resampling over which a live change of the pitch factor
    // glides in.
    static constexpr int64_t kPitchGlideFrames = 1024;

    // Both constructors run Init and a clearing Reset; isSetUp tells whether
    // the set-up succeeded.
    StretchEngine(int64_t mode, int64_t quality, int64_t channelCount, float sampleRate,
                  float overlap, TralvoPlanarInputCallback callback);
    StretchEngine(int64_t mode, int64_t quality, int64_t channelCount, float sampleRate,
                  float overlap, TralvoInterleavedInputCallback callback);
    ~StretchEngine();
    StretchEngine(const StretchEngine &) = delete;
    StretchEngine &operator=(const StretchEngine &) = delete;

    // Analysis overlap that goes with a quality: 4 for level 0, else 6.
    static float OverlapFor(int64_t quality);

    // Set-up and reset.
    int64_t Init();
    void ApplyModeAndQuality(int64_t mode, int64_t quality);
    void LoadDelayCurve();
    // The largest weight of the band-delay curve.
    static float LargestDelayWeight();
    void Reset(bool clearState);
    // Feeder window (frames) that holds the reads of any run of the driver
    // at every factor the properties allow.
    int64_t FeederWindowCapacity() const;

    // Output delivery: fill `frames` frames, running the driver as needed.
    int64_t Process(float **channels, int64_t frames, void *userData);
    int64_t Process(float *samples, int64_t frames, void *userData);
    int64_t GetInputBufferSizeInFrames();
    // Upper bound on the input frames the callback calls of the next
    // Process of `frames` frames ask for in all, for the current settings.
    int64_t InputLookahead(int64_t frames) const;
    // The target advance of the runs that a pending or running pitch glide
    // spans, whose output it takes off `lacking` (InputLookahead's frames).
    long double GlideAdvance(long double lowest, long double highest, long double &lacking) const;
    // Output frame of an input event at frame x: stretch · x + this, the
    // mean of the bands' BandOutputOffset.
    double OutputOffset() const;
    double BandOutputOffset(int64_t band) const;

    // Properties (without the start-of-stream gate of the exported setter).
    // Switches the low-pass against fold-over on or off: 0, or
    // TralvoErrorOutOfMemory when its filters cannot be made (it stays off).
    int64_t SetBandLimit(bool on);
    long double GetProperty(int64_t id);
    int64_t SetProperty(int64_t id, long double value);
    // SetProperty for a factor changed while the stream runs: a new pitch
    // factor glides in over the next block's output instead of stepping.
    int64_t SetFactorLive(int64_t id, long double value);
    static float InterpolateCurve(float x, const float *xs, const float *ys, int64_t count);
    void UpdateBandDelays();

    // Per-call quantities of the hop driver.
    struct HopLayout {
        long double totalFactor;    // pitch × stretch
        long double inverseFactor;  // 1 / totalFactor
        int64_t lastHop;            // the last band's hop, rounded half up
        int64_t blockLength;        // frames every band adds to the block per call
        bool formantActive;
    };
    // One band's hops within a call.
    struct BandHops {
        int64_t count;  // hops per call
        int64_t hop;    // synthesis hop in frames
        float gain;
        long double synthesisHop;
        long double analysisHop;
    };

    // The hop driver and its steps.
    int64_t ProcessHop(float **out, void *userData);
    // The last band's synthesis hop, and the frames every band adds to the
    // block in one run of the driver.
    int64_t LastBandHop() const;
    int64_t BlockLength() const;
    HopLayout ComputeHopLayout() const;
    BandHops ComputeBandHops(const HopLayout &layout, int64_t band) const;
    void PrimeInput(void *userData);
    bool ProcessBand(const HopLayout &layout, int64_t band, float **out, void *userData);
    bool ReadBandFrame(int64_t band, void *userData);
    void IsolateAndSumBand(int64_t band, bool formantActive);
    static double AddMagnitudes(double level, const float *x, int64_t count);
    float FindBandPeriod(int64_t band, float period);
    float SynthesizeBandHop(int64_t band, const BandHops &hops, int64_t hopIndex, float period, float **out);
    void MoveReadPosition(int64_t band, const BandHops &hops, float period);
    void ResynchronizeTargets(const HopLayout &layout);
    void FadeIn(float **out, int64_t blockLength);
    int64_t ResampleBlock(float **out, int64_t blockLength);
    void IsolateBand(float *frame, int64_t band, bool formantActive);
    float DetectPeriod(int64_t band);
    float AutocorrelationPeak(int64_t n, const float *x, float *acf);
    void CorrectPitch();

    // ---- Creation arguments and set-up results (fixed after Init) ----
    int64_t mode = 0;
    int64_t quality = 0;
    int64_t channelCount = 0;
    float sampleRate = 0;
    float sampleRateRatio = 0;
    float overlap = 0;
    bool interleavedInput = false;
    TralvoPlanarInputCallback planarCallback = nullptr;
    TralvoInterleavedInputCallback interleavedCallback = nullptr;
    bool isSetUp = false;
    bool narrowPeriodSearch = false;
    bool decimatePeriodSearch = false;
    bool equalHops = false;
    bool singleBlockMode = false;
    float edgeTaperDivisor = 0;
    float modeGain = 0;
    int64_t bandCount = 0;
    int64_t bandBaseSize[kMaxBands] = {};
    float bandEdge[kMaxEdges] = {};
    int64_t fftSize[kMaxBands] = {};
    float scaledBandEdge[kMaxEdges] = {};
    int64_t maxFftSize = 0;
    int64_t blockCapacity = 0;
    float *semitoneTable = nullptr;
    int64_t semitoneCount = 0;
    // The period search's lag kernels for this processor.
    PeriodKernels periodKernels{};

    // ---- Properties ----
    long double stretchFactor = 0;
    long double pitchFactor = 0;
    long double formantFactor = 0;
    bool timeDomainOnly = false;
    bool pitchCorrectionEnabled = false;
    bool formantFollowsCorrection = false;
    double referenceFrequency = 0;
    float correctionSmoothing = 0;
    float correctionTargetFrequency = 0;
    int64_t delayCurveCount = 0;
    float delayCurveFactor[kMaxCurvePoints] = {};
    float delayCurveWeight[kMaxCurvePoints] = {};
    int64_t bandDelay[kMaxBands] = {};

    // The low-pass against fold-over before the resampler (an extension,
    // off by default), and its filters, made when it is first switched on.
    bool bandLimit = false;
    BandLimiter *bandLimiter = nullptr;

    // ---- Stream state ----
    std::atomic<bool> isProcessing{false};
    bool atStreamStart = false;
    bool factorChanged = false;
    // The pitch factor changed live: the next block's resampling glides
    // from the ratio in use to the new one.
    bool pitchGlidePending = false;
    int64_t pitchGlideFrames = kPitchGlideFrames;
    uint64_t framesProduced = 0;
    int64_t outputAvailable = 0;
    int64_t outputPosition = 0;
    // Frames of engine output that the last process call handed out.
    int64_t deliveredFrames = 0;
    float correctionFactor = 0;

    // ---- Per-band state ----
    uint64_t bandReadPosition[kMaxBands] = {};
    int64_t bandLastReadPosition[kMaxBands] = {};
    long double bandInputTime[kMaxBands] = {};
    long double bandTargetTime[kMaxBands] = {};
    double bandLevel[kMaxBands] = {};
    float previousPeriod[kMaxBands] = {};
    float bandPeriod[kMaxBands] = {};

    // ---- Owned objects ----
    InputFeeder *inputFeeder = nullptr;
    BandProcessor ***bandProcessors = nullptr;
    Resampler **resamplers = nullptr;
    FourierTransform *fourierTransform = nullptr;

    // ---- Work buffers ----
    float **bandInput = nullptr;
    float **primedInput = nullptr;
    float **outputBuffers = nullptr;
    float *channelSum = nullptr;
    float *spectrum = nullptr;
    float *decimationBuffer = nullptr;
    float *envelopeMagnitude = nullptr;
    float *envelopePhase = nullptr;
    float *envelope = nullptr;
    float *warpedEnvelope = nullptr;
    // Work buffer of zpf_lp: 3 × maxFftSize floats.
    float *filterWork = nullptr;
    // Welch window of each band's frame length (bands of one length share
    // one), in welchWindowStorage.
    float *welchWindowStorage = nullptr;
    const float *welchWindow[kMaxBands] = {};
};

#endif
