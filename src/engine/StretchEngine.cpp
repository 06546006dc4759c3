// Set-up, reset and teardown of the engine: the band layout of the mode and
// quality, the one-time allocation of every buffer and sub-object, and their
// release.
#include "engine/StretchEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <thread>

#include "band/BandProcessor.h"
#include "fft/FourierTransform.h"
#include "engine/driver_kernels.h"
#include "input/InputFeeder.h"
#include "input/channel_buffers.h"
#include "resample/BandLimiter.h"
#include "resample/Resampler.h"
#include "simd/simd_level.h"

namespace {

constexpr int kMaxLayoutBands = 11;

struct ModeLayout {
    int64_t mode;
    int64_t bandCount;
    int64_t baseSize[kMaxLayoutBands];  // frame lengths at 44100 Hz
    float lowerEdge[kMaxLayoutBands];   // Hz at 44100 Hz; the top edge is kTopEdge
    float gain;
};

constexpr ModeLayout kModeLayouts[] = {
    {TralvoModeSingleBandLong, 1, {4096}, {0}, 0.2175f},
    {TralvoModeSingleBandShort, 1, {2048}, {0}, 0.58f},
    {TralvoModeThreeBands, 3, {4096, 2048, 1024}, {0, 700, 2500}, 0.6f},
    {TralvoModeFourBands, 4, {4096, 4096, 2048, 1024}, {0, 300, 1300, 2700}, 0.6f},
    {TralvoModeSixBands, 6, {4096, 4096, 2048, 2048, 1024, 512}, {0, 300, 700, 1300, 2700, 5500}, 0.6f},
    {TralvoModeElevenBands, 11, {4096, 4096, 4096, 2048, 2048, 2048, 2048, 1024, 1024, 512, 512},
     {0, 350, 600, 720, 864, 1036, 1791, 2579, 3715, 6419, 9244}, 0.6f},
};
constexpr const ModeLayout &kUnlistedModeLayout = kModeLayouts[3];
constexpr float kTopEdge = 22050.0f;
// Mode 200 with equal hops: its hops are shorter, so it gets more gain.
constexpr float kSingleBlockEqualHopsGain = 0.29f;

struct QualitySwitches {
    int64_t quality;
    bool narrowPeriodSearch;
    bool decimatePeriodSearch;
    bool equalHops;
};

constexpr QualitySwitches kQualities[] = {
    {TralvoQualityLevel0, true, true, false},
    {TralvoQualityLevel1, false, true, false},
    {TralvoQualityLevel2, true, false, true},
    {TralvoQualityLevel3, false, false, true},
};
constexpr const QualitySwitches &kUnlistedQuality = kQualities[1];

constexpr float kEdgeTaperDivisor = 16.0f;
constexpr float kLevel0Overlap = 4.0f;
constexpr float kOverlap = 6.0f;

constexpr int64_t kDelayCurvePoints = 13;
constexpr float kDelayCurveFactor[kDelayCurvePoints] = {0.5f,  0.7f, 0.85f, 0.9f,  0.95f, 1.0f, 1.05f,
                                                        1.15f, 1.2f, 1.33f, 1.5f, 1.75f, 2.0f};
constexpr float kDelayCurveWeight[kDelayCurvePoints] = {1.1f,  0.65f, 0.33f, 0.19f, 0.15f, 0.0f, 0.15f,
                                                        0.27f, 0.32f, 0.41f, 0.49f, 0.7f,  0.71f};

constexpr int64_t kSemitoneCount = 160;
constexpr double kLowestSemitone = 13.75;  // Hz: 440 Hz five octaves down

// Smallest pitch × stretch the properties allow is 0.1 × 0.1 (both limits
// are the double 0.1, slightly above 0.1), so an analysis hop is at most
// 100 synthesis hops.
constexpr int64_t kMaxAnalysisPerSynthesis = 100;
constexpr float kMaxReadAheadAt44100 = 4096.0f;

const ModeLayout &layout_of(int64_t mode)
{
    for (const ModeLayout &layout : kModeLayouts)
        if (layout.mode == mode) return layout;
    return kUnlistedModeLayout;
}

const QualitySwitches &switches_of(int64_t quality)
{
    for (const QualitySwitches &switches : kQualities)
        if (switches.quality == quality) return switches;
    return kUnlistedQuality;
}

// The power-of-two frame length of every band, the edges scaled to the
// rate, and the length of the per-channel buffers.
void size_bands(StretchEngine &e)
{
    const float inverseLog2 = (float)(1.0 / std::log(2.0));
    for (int64_t b = 0; b < e.bandCount; ++b) {
        // All in single precision, each step truncated: the power of two
        // nearest to n on a logarithmic scale.
        const int64_t n = (int64_t)((float)e.bandBaseSize[b] * e.sampleRateRatio);
        const int64_t exponent = (int64_t)(logf((float)n) * inverseLog2 + 0.5f);
        e.fftSize[b] = (int64_t)powf(2.0f, (float)exponent);
        e.previousPeriod[b] = -1.0f;
    }
    e.maxFftSize = e.fftSize[0];
    for (int64_t k = 0; k <= e.bandCount; ++k) e.scaledBandEdge[k] = e.bandEdge[k] * e.sampleRateRatio;
    // Room for the resampler's output at the smallest pitch factor (0.1).
    const int64_t tenFrames = (int64_t)(10.0 * (double)e.maxFftSize + 0.5);
    e.blockCapacity = std::max(tenFrames, e.maxFftSize) + 128;
}

// `count` zero floats, or null when the allocation fails.
float *new_zeroed_floats(int64_t count)
{
    return new (std::nothrow) float[(size_t)count]();
}

bool allocate_resamplers(StretchEngine &e)
{
    e.resamplers = new (std::nothrow) Resampler *[(size_t)e.channelCount]();
    if (e.resamplers == nullptr) return false;
    for (int64_t ch = 0; ch < e.channelCount; ++ch)
        if ((e.resamplers[ch] = new (std::nothrow) Resampler()) == nullptr) return false;
    return true;
}

// The buffers, resamplers, isolation transform and input feeder, in this
// order; false at the first failed allocation.
bool allocate_buffers(StretchEngine &e)
{
    const int64_t size = e.maxFftSize;
    // Single-precision sum and product, truncated: 8916 floats at 48000 Hz.
    const int64_t decimationSize = (int64_t)((float)size * (e.sampleRateRatio + e.sampleRateRatio));
    if ((e.decimationBuffer = new_zeroed_floats(decimationSize)) == nullptr) return false;
    if ((e.channelSum = new_zeroed_floats(e.blockCapacity)) == nullptr) return false;
    for (float **buffer : {&e.envelopeMagnitude, &e.envelopePhase, &e.envelope, &e.warpedEnvelope})
        if ((*buffer = new_zeroed_floats(size)) == nullptr) return false;
    for (float ***buffers : {&e.bandInput, &e.primedInput, &e.outputBuffers})
        if (!allocate_channel_buffers(*buffers, e.channelCount, e.blockCapacity)) return false;
    if (!allocate_resamplers(e)) return false;
    if ((e.fourierTransform = new (std::nothrow) FourierTransform((int)size)) == nullptr) return false;
    // Written before every use, so not cleared.
    if ((e.spectrum = new (std::nothrow) float[(size_t)(2 * size)]) == nullptr) return false;
    e.inputFeeder = new (std::nothrow) InputFeeder(e.channelCount, 0, e.sampleRate, e.FeederWindowCapacity());
    // The feeder's constructor drops its Init result; an inert feeder would
    // refuse every read, so its ready flag decides.
    return e.inputFeeder != nullptr && e.inputFeeder->ready;
}

// A refused callback is a programming error of the host: the process ends.
void install_callback(StretchEngine &e)
{
    const int64_t status = e.interleavedInput
                               ? e.inputFeeder->SetInputDataCallbackPtrInterlaced(e.interleavedCallback)
                               : e.inputFeeder->SetInputDataCallbackPtr(e.planarCallback);
    if (status != 0) {
        puts("\nCan't set channel callback");
        exit(-1);
    }
}

// One processor per channel and band, channels outermost; false at the first
// failed allocation or a processor whose own set-up failed.
bool create_band_processors(StretchEngine &e)
{
    e.bandProcessors = new (std::nothrow) BandProcessor **[(size_t)e.channelCount]();
    if (e.bandProcessors == nullptr) return false;
    for (int64_t ch = 0; ch < e.channelCount; ++ch) {
        BandProcessor **bands = new (std::nothrow) BandProcessor *[(size_t)e.bandCount]();
        e.bandProcessors[ch] = bands;
        if (bands == nullptr) return false;
        for (int64_t b = 0; b < e.bandCount; ++b) {
            bands[b] = new (std::nothrow) BandProcessor(e.sampleRate, (long)e.fftSize[b], e.scaledBandEdge[b],
                                                        e.scaledBandEdge[b + 1], e.timeDomainOnly,
                                                        e.singleBlockMode);
            // Its constructor drops its Init result; an inert processor
            // would never produce output.
            if (bands[b] == nullptr || !bands[b]->ready) return false;
        }
    }
    return true;
}

void release_band_processors(StretchEngine &e)
{
    if (e.bandProcessors == nullptr) return;
    for (int64_t ch = 0; ch < e.channelCount; ++ch) {
        BandProcessor **bands = e.bandProcessors[ch];
        if (bands == nullptr) continue;
        for (int64_t b = 0; b < e.bandCount; ++b) delete bands[b];
        delete[] bands;
    }
    delete[] e.bandProcessors;
    e.bandProcessors = nullptr;
}

void release_resamplers(StretchEngine &e)
{
    if (e.resamplers == nullptr) return;
    for (int64_t ch = 0; ch < e.channelCount; ++ch) delete e.resamplers[ch];
    delete[] e.resamplers;
    e.resamplers = nullptr;
}

// 13.75 Hz × 2^(k/12): the power and product in double, stored as float.
void fill_semitone_table(float *table, int64_t count)
{
    for (int64_t k = 0; k < count; ++k)
        table[k] = (float)(std::pow(2.0, (double)k * (1.0 / 12)) * kLowestSemitone);
}

// One Welch window per distinct frame length of the bands, in one array.
bool prepare_welch_windows(StretchEngine &e)
{
    int64_t total = 0;
    for (int64_t b = 0; b < e.bandCount; ++b)
        if (b == 0 || e.fftSize[b] != e.fftSize[b - 1]) total += e.fftSize[b];
    e.welchWindowStorage = new (std::nothrow) float[(size_t)total];
    if (e.welchWindowStorage == nullptr) return false;
    float *next = e.welchWindowStorage;
    for (int64_t b = 0; b < e.bandCount; ++b) {
        if (b > 0 && e.fftSize[b] == e.fftSize[b - 1]) {
            e.welchWindow[b] = e.welchWindow[b - 1];
            continue;
        }
        welch_window(e.fftSize[b], next);
        e.welchWindow[b] = next;
        next += e.fftSize[b];
    }
    return true;
}


// What both constructors do after storing their arguments (everything
// else is zero): the start-of-stream state, unit factors, the rate ratio,
// then the set-up and a clearing reset.
void start_stream(StretchEngine &e)
{
    e.atStreamStart = true;
    e.pitchFactor = 1.0L;
    e.stretchFactor = 1.0L;
    e.formantFactor = 1.0L;
    e.modeGain = 1.0f;
    // Double product, rounded to float: exactly 1 at 44100 Hz.
    e.sampleRateRatio = (float)((double)e.sampleRate * (1.0 / 44100));
    e.Init();
    e.Reset(true);
}

}  // namespace

StretchEngine::StretchEngine(int64_t modeValue, int64_t qualityValue, int64_t channels, float rate,
                             float overlapValue, TralvoPlanarInputCallback callback)
    : mode(modeValue), quality(qualityValue), channelCount(channels), sampleRate(rate), overlap(overlapValue),
      planarCallback(callback)
{
    start_stream(*this);
}

StretchEngine::StretchEngine(int64_t modeValue, int64_t qualityValue, int64_t channels, float rate,
                             float overlapValue, TralvoInterleavedInputCallback callback)
    : mode(modeValue), quality(qualityValue), channelCount(channels), sampleRate(rate), overlap(overlapValue),
      interleavedInput(true), interleavedCallback(callback)
{
    start_stream(*this);
}

StretchEngine::~StretchEngine()
{
    // A hop running on another thread finishes first.
    while (isProcessing.load(std::memory_order_acquire)) std::this_thread::yield();
    isSetUp = false;
    release_band_processors(*this);
    delete inputFeeder;
    delete[] spectrum;
    delete bandLimiter;
    delete[] filterWork;
    delete[] welchWindowStorage;
    delete fourierTransform;
    release_resamplers(*this);
    release_channel_buffers(outputBuffers, channelCount);
    release_channel_buffers(primedInput, channelCount);
    release_channel_buffers(bandInput, channelCount);
    delete[] semitoneTable;
    semitoneTable = nullptr;
    semitoneCount = 0;
    for (float *buffer : {warpedEnvelope, envelope, envelopePhase, envelopeMagnitude, channelSum, decimationBuffer})
        delete[] buffer;
}

float StretchEngine::OverlapFor(int64_t qualityValue)
{
    return qualityValue == TralvoQualityLevel0 ? kLevel0Overlap : kOverlap;
}

// Returns 0, TralvoErrorAlreadySetUp (nothing changes), or
// TralvoErrorOutOfMemory at the first failed allocation (what was allocated
// stays for the destructor). Ends the process on a refused callback.
int64_t StretchEngine::Init()
{
    if (isSetUp) return TralvoErrorAlreadySetUp;
    referenceFrequency = 440.0;
    correctionFactor = 1.0f;
    correctionSmoothing = 0.0f;
    pitchCorrectionEnabled = false;
    formantFollowsCorrection = false;
    correctionTargetFrequency = -1.0f;
    ApplyModeAndQuality(mode, quality);
    periodKernels = period_kernels(simd_level());
    size_bands(*this);
    if (!allocate_buffers(*this)) return TralvoErrorOutOfMemory;
    install_callback(*this);
    if (!create_band_processors(*this)) return TralvoErrorOutOfMemory;
    if (!fourierTransform->Setup((int)maxFftSize)) return TralvoErrorOutOfMemory;
    semitoneCount = kSemitoneCount;
    semitoneTable = new (std::nothrow) float[(size_t)kSemitoneCount];
    if (semitoneTable == nullptr) return TralvoErrorOutOfMemory;
    fill_semitone_table(semitoneTable, semitoneCount);
    // Beyond the buffers above: the low-pass filter's work space, so that
    // processing allocates nothing.
    filterWork = new (std::nothrow) float[(size_t)(3 * maxFftSize)];
    if (filterWork == nullptr) return TralvoErrorOutOfMemory;
    if (!prepare_welch_windows(*this)) return TralvoErrorOutOfMemory;
    LoadDelayCurve();
    isSetUp = true;
    return 0;
}

// Unlisted qualities get the switches of 301, unlisted modes the layout of
// 203. The quality goes first: the gain of mode 200 depends on equalHops.
void StretchEngine::ApplyModeAndQuality(int64_t modeValue, int64_t qualityValue)
{
    timeDomainOnly = true;
    singleBlockMode = false;
    edgeTaperDivisor = kEdgeTaperDivisor;
    modeGain = 1.0f;

    const QualitySwitches &switches = switches_of(qualityValue);
    narrowPeriodSearch = switches.narrowPeriodSearch;
    decimatePeriodSearch = switches.decimatePeriodSearch;
    equalHops = switches.equalHops;

    const ModeLayout &layout = layout_of(modeValue);
    bandCount = layout.bandCount;
    for (int64_t b = 0; b < bandCount; ++b) {
        bandBaseSize[b] = layout.baseSize[b];
        bandEdge[b] = layout.lowerEdge[b];
    }
    modeGain = layout.gain;
    if (layout.mode == TralvoModeSingleBandLong) {
        if (equalHops) modeGain = kSingleBlockEqualHopsGain;
        timeDomainOnly = false;
        singleBlockMode = true;
    }
    bandEdge[bandCount] = kTopEdge;
}

float StretchEngine::LargestDelayWeight()
{
    return *std::max_element(kDelayCurveWeight, kDelayCurveWeight + kDelayCurvePoints);
}

void StretchEngine::LoadDelayCurve()
{
    delayCurveCount = kDelayCurvePoints;
    for (int64_t k = 0; k < kDelayCurvePoints; ++k) {
        delayCurveFactor[k] = kDelayCurveFactor[k];
        delayCurveWeight[k] = kDelayCurveWeight[k];
    }
}

// Derivation. Within one run of the driver every band starts at a common
// target time T0; band i makes n_i hops, hop j reading fftSize[i] frames at
// bandDelay[i] + p with p within one period b of T0 + j·h_i/R, where
// n_i·h_i = blockLength and R = pitch × stretch. So a run reads from
// T0 − b up to T0 + blockLength/R + b + maxDelay + maxFftSize. A pitch
// correction in the first run changes R before the target times start to
// accumulate, which puts each band's first read of the third run up to
// another blockLength/R away from the resynchronised target: the span is
// below 2·blockLength/R + 2b + maxDelay + maxFftSize. The feeder's fetches
// end at most readAhead past the read that made them and keep the last
// keepFrames frames, so keepFrames must hold the span plus readAhead.
// Worst cases for every factor: 1/R ≤ 100; b < maxFftSize/2 (the period
// search stays below half a frame); delays up to the largest curve weight
// times maxFftSize/2; readAhead up to 4096 frames at 44100 Hz. A margin of
// one frame length covers the truncations of the positions.
int64_t StretchEngine::FeederWindowCapacity() const
{
    const int64_t blockLength = BlockLength();
    const int64_t largestPeriod = maxFftSize / 2;
    const int64_t largestDelay = (int64_t)(LargestDelayWeight() * (float)(maxFftSize / 2)) + 1;
    const int64_t largestReadAhead = (int64_t)(kMaxReadAheadAt44100 * sampleRateRatio);
    const int64_t margin = maxFftSize;
    const int64_t span = 2 * blockLength * kMaxAnalysisPerSynthesis + 2 * largestPeriod + largestDelay + maxFftSize;
    const int64_t keep = span + largestReadAhead + margin;
    // The feeder keeps trunc(2·capacity/3) frames: 2·capacity ≥ 3·keep suffices.
    return (3 * keep + 1) / 2;
}

void StretchEngine::Reset(bool clearState)
{
    if (!isSetUp) return;
    for (int64_t b = 0; b < bandCount; ++b) previousPeriod[b] = -1.0f;
    if (clearState)
        for (int64_t ch = 0; ch < channelCount; ++ch) resamplers[ch]->Reset();
    LoadDelayCurve();
    // The undelivered rest of the current block is dropped.
    outputPosition = 0;
    outputAvailable = 0;
    for (int64_t b = 0; b < bandCount; ++b) {
        bandReadPosition[b] = 0;
        bandLastReadPosition[b] = 0;
        bandInputTime[b] = 0;
        bandTargetTime[b] = 0;
        for (int64_t ch = 0; ch < channelCount; ++ch) bandProcessors[ch][b]->Reset(clearState);
    }
    framesProduced = 0;
    pitchGlidePending = false;
    if (clearState) atStreamStart = true;
    if (clearState && bandLimiter != nullptr) bandLimiter->Reset();
    inputFeeder->Reset();
}

int64_t StretchEngine::SetBandLimit(bool on)
{
    if (on && bandLimiter == nullptr) {
        BandLimiter *limiter = new (std::nothrow) BandLimiter();
        if (limiter == nullptr || !limiter->Init(channelCount, blockCapacity)) {
            delete limiter;
            return TralvoErrorOutOfMemory;
        }
        bandLimiter = limiter;
    }
    bandLimit = on;
    return 0;
}
