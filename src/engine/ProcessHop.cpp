// The hop driver: one block of output per call, built band by band from
// period-synchronous reads of the input, then resampled by the pitch factor.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "band/BandProcessor.h"
#include "engine/StretchEngine.h"
#include "engine/conversions.h"
#include "engine/driver_kernels.h"
#include "input/InputFeeder.h"
#include "resample/BandLimiter.h"
#include "resample/Resampler.h"

namespace {



constexpr float kFormantTolerance = 0.001f;
constexpr long double kTwo63 = 9223372036854775808.0L;
constexpr long double kTwo64 = 18446744073709551616.0L;

// Truncation toward zero to unsigned 64 bits, exact for values of 2^63 and
// above. Negative times (never reached) become 0, values beyond the range
// the largest value.
uint64_t time_to_position(long double time)
{
    if (!(time >= 1.0L)) return 0;
    if (time >= kTwo64) return UINT64_MAX;
    if (time >= kTwo63) return static_cast<uint64_t>(time - kTwo63) | (static_cast<uint64_t>(1) << 63);
    return static_cast<uint64_t>(time);
}

}  // namespace

int64_t StretchEngine::ProcessHop(float **out, void *userData)
{
    if (!isSetUp) return 0;
    isProcessing.store(true, std::memory_order_release);
    const HopLayout layout = ComputeHopLayout();
    bool failed = false;

    for (int64_t ch = 0; ch < channelCount; ++ch) std::memset(out[ch], 0, sizeof(float) * layout.blockLength);
    if (atStreamStart) PrimeInput(userData);
    for (int64_t band = 0; band < bandCount; ++band)
        if (!ProcessBand(layout, band, out, userData)) failed = true;
    if (pitchCorrectionEnabled) CorrectPitch();
    ResynchronizeTargets(layout);
    if (atStreamStart) FadeIn(out, layout.blockLength);
    const int64_t produced = ResampleBlock(out, layout.blockLength);

    atStreamStart = false;
    isProcessing.store(false, std::memory_order_release);
    return failed ? 0 : produced;
}

// Hop in single precision plus 0.5f, floored in double: halves round up.
int64_t StretchEngine::LastBandHop() const
{
    const float lastSize = static_cast<float>(fftSize[bandCount - 1]);
    return static_cast<int64_t>(std::floor(static_cast<double>(lastSize / overlap + 0.5f)));
}

int64_t StretchEngine::BlockLength() const
{
    return (maxFftSize / fftSize[bandCount - 1]) * LastBandHop();
}

StretchEngine::HopLayout StretchEngine::ComputeHopLayout() const
{
    HopLayout layout;
    layout.totalFactor = pitchFactor * stretchFactor;
    layout.inverseFactor = 1.0L / layout.totalFactor;
    layout.lastHop = LastBandHop();
    layout.blockLength = BlockLength();
    const double distance = static_cast<double>(std::fabs(1.0L - formantFactor));
    layout.formantActive = distance > static_cast<double>(kFormantTolerance);
    return layout;
}

StretchEngine::BandHops StretchEngine::ComputeBandHops(const HopLayout &layout, int64_t band) const
{
    BandHops hops;
    if (equalHops) {
        hops.count = layout.blockLength / layout.lastHop;
        hops.hop = layout.lastHop;
        hops.gain = 1.0f / static_cast<float>(fftSize[band] / layout.lastHop);
    } else {
        hops.count = maxFftSize / fftSize[band];
        hops.hop = layout.lastHop * (fftSize[band] / fftSize[bandCount - 1]);
        hops.gain = 1.0f / overlap;
    }
    if (singleBlockMode) {
        hops.gain = equalHops ? static_cast<float>(static_cast<double>(fftSize[band] / hops.hop) * 0.25) : 1.5f;
    }
    hops.synthesisHop = static_cast<long double>(hops.hop);
    hops.analysisHop = hops.synthesisHop * layout.inverseFactor;
    return hops;
}

// The raw input at the start of the stream, source of the first block's fade-in.
void StretchEngine::PrimeInput(void *userData)
{
    const uint64_t start = static_cast<uint64_t>(bandDelay[0]) + bandReadPosition[0];
    inputFeeder->ReadFrames(primedInput, maxFftSize, start, userData);
}

// Runs all hops of one band for this call and adds their output into `out`.
// Returns false when one of its reads failed; the hops are processed anyway.
bool StretchEngine::ProcessBand(const HopLayout &layout, int64_t band, float **out, void *userData)
{
    bandLevel[band] = 0;
    previousPeriod[band] = -1.0f;
    const BandHops hops = ComputeBandHops(layout, band);
    float period = 1.0f;
    bool ok = true;
    for (int64_t j = 0; j < hops.count; ++j) {
        if (!ReadBandFrame(band, userData)) ok = false;
        IsolateAndSumBand(band, layout.formantActive);
        period = FindBandPeriod(band, period);
        period = SynthesizeBandHop(band, hops, j, period, out);
        MoveReadPosition(band, hops, period);
    }
    return ok;
}

bool StretchEngine::ReadBandFrame(int64_t band, void *userData)
{
    const uint64_t start = static_cast<uint64_t>(bandDelay[band]) + bandReadPosition[band];
    return inputFeeder->ReadFrames(bandInput, fftSize[band], start, userData) >= 1;
}

// Band-limits each channel's frame (not for one band at formant factor 1)
// and sums the frames into channelSum; their magnitudes go into bandLevel
// when the pitch correction, its only reader, is on.
void StretchEngine::IsolateAndSumBand(int64_t band, bool formantActive)
{
    const int64_t size = fftSize[band];
    std::memset(channelSum, 0, sizeof(float) * size);
    for (int64_t ch = 0; ch < channelCount; ++ch) {
        float *frame = bandInput[ch];
        if (bandCount >= 2 || formantActive) IsolateBand(frame, band, formantActive);
        for (int64_t k = 0; k < size; ++k) channelSum[k] += frame[k];
        if (pitchCorrectionEnabled) bandLevel[band] = AddMagnitudes(bandLevel[band], frame, size);
    }
}

// level + Σ |x[k]|, summed in double in increasing k.
double StretchEngine::AddMagnitudes(double level, const float *x, int64_t count)
{
    for (int64_t k = 0; k < count; ++k) level += std::fabs(static_cast<double>(x[k]));
    return level;
}

// The period for this hop's read move: detected, or in mode 200 carried
// over from the previous hop's analysis (bandPeriod then gets this hop's
// analysed period in SynthesizeBandHop); 1.0 when there is none.
float StretchEngine::FindBandPeriod(int64_t band, float period)
{
    if (mode != TralvoModeSingleBandLong) {
        const float found = DetectPeriod(band);
        period = found > 0 ? found : 1.0f;
    } else if (!(period > 0)) {
        period = 1.0f;
    }
    previousPeriod[band] = period;
    bandPeriod[band] = period;
    return period;
}

// Analyses and resynthesises hop `hopIndex` of every channel and adds it
// with the band's gain into `out`. Returns the period for the read move:
// in mode 200 the analysed one, else `period` unchanged.
float StretchEngine::SynthesizeBandHop(int64_t band, const BandHops &hops, int64_t hopIndex, float period,
                                       float **out)
{
    const int64_t advance = static_cast<int64_t>(bandReadPosition[band] -
                                                 static_cast<uint64_t>(bandLastReadPosition[band]));
    const float periodLimit = kLongModePeriodLimit * sampleRateRatio;
    for (int64_t ch = 0; ch < channelCount; ++ch) {
        BandProcessor *processor = bandProcessors[ch][band];
        const float v = processor->Analyze(bandInput[ch], advance);
        if (mode == TralvoModeSingleBandLong) {
            // The analysed period, as measured, is the band's period for the
            // pitch correction and property 109; the read positions move by
            // it halved into the search range.
            period = std::fabs(v);
            bandPeriod[band] = period;
            while (period > periodLimit) period *= 0.5f;
        }
        processor->Synthesize(stretchFactor, pitchFactor, bandInput[ch], hops.hop);
        const float *hop = bandInput[ch];
        float *dest = out[ch] + hopIndex * hops.hop;
        add_scaled(dest, hop, hops.hop, modeGain, hops.gain);
    }
    return period;
}

// Advances the band by its synthesis hop and pulls it back by whole periods
// toward the target time, which advances by the analysis hop.
void StretchEngine::MoveReadPosition(int64_t band, const BandHops &hops, float period)
{
    bandLastReadPosition[band] = static_cast<int64_t>(bandReadPosition[band]);
    const long double continued = bandInputTime[band] + hops.synthesisHop;
    const long double target = bandTargetTime[band] + hops.analysisHop;
    bandTargetTime[band] = target;
    const float distance = static_cast<float>(continued - target);
    const int64_t periods = saturating_int64(static_cast<double>(distance) / static_cast<double>(period));
    // Single-precision product of the period count and the period.
    bandInputTime[band] = continued - static_cast<long double>(static_cast<float>(periods) * period);
    bandReadPosition[band] = time_to_position(bandInputTime[band]);
}

// While the factors stay, target times are recomputed from the frames
// produced so that they never drift; after a change they only accumulate
// and follow band 0.
void StretchEngine::ResynchronizeTargets(const HopLayout &layout)
{
    if (!factorChanged) {
        framesProduced += static_cast<uint64_t>(layout.blockLength);
        const long double target = static_cast<long double>(framesProduced) * layout.inverseFactor;
        for (int64_t band = 0; band < bandCount; ++band) bandTargetTime[band] = target;
    } else {
        for (int64_t band = 0; band < bandCount; ++band) bandTargetTime[band] = bandTargetTime[0];
    }
}

// Blends the first block linearly from the primed raw input into the
// processed signal.
void StretchEngine::FadeIn(float **out, int64_t blockLength)
{
    const float step = 1.0f / static_cast<float>(blockLength);
    for (int64_t ch = 0; ch < channelCount; ++ch) {
        float *block = out[ch];
        const float *raw = primedInput[ch];
        block[0] = raw[0];
        for (int64_t k = 1; k < blockLength; ++k) {
            const float c = static_cast<float>(k) * step;
            block[k] = c * block[k] + (1.0f - c) * raw[k];
        }
    }
}

// Converts each channel's block by the pitch factor in place, gliding from
// the previous factor after a live change; returns the last channel's
// produced count.
int64_t StretchEngine::ResampleBlock(float **out, int64_t blockLength)
{
    long produced = 0;
    const long double length = static_cast<long double>(blockLength);
    const bool glide = pitchGlidePending;
    pitchGlidePending = false;
    for (int64_t ch = 0; ch < channelCount; ++ch) {
        const float *block = bandLimit ? bandLimiter->Filter(ch, out[ch], blockLength, pitchFactor) : out[ch];
        const long double previousRatio = resamplers[ch]->ratio;
        resamplers[ch]->Init(length, length / pitchFactor);
        if (glide && previousRatio > 0) resamplers[ch]->StartGlide(previousRatio, pitchGlideFrames);
        resamplers[ch]->Resample(block, bandInput[ch], static_cast<long>(blockLength), &produced);
        std::memcpy(out[ch], bandInput[ch], sizeof(float) * produced);
    }
    return produced;
}
