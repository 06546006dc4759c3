#include "band/BandProcessor.h"

#include <cmath>
#include <cstring>

#include "band/band_kernels.h"
#include "band/band_math.h"
#include "fft/FourierTransform.h"

namespace {

// A peak this many times its running average is an onset: its region
// takes the analysed phases over unchanged.
constexpr double kOnsetRatio = 1.5;


// Advances every peak's phase by what its measured frequency gains in `hop`
// samples and carries the bins of its region along (phase locking).
void update_phases(BandProcessor &bp, float lock, int64_t hop, float binWidth)
{
    const int64_t size = bp.fftSize;
    const float advance = (float)(kBandTwoPi * (double)hop / (double)size);
    const float radiansPerHz = kBandTwoPiF / binWidth;
    // N / hop as a float quotient, not an integer one.
    const float hopFraction = 1.0f / ((float)size / (float)hop);
    float *phase = bp.synthesisPhase;
    for (int64_t i = 0; i < bp.peakCount; ++i) {
        int64_t p = bp.peakBins[i];
        phase[p] = phase[p] + (bp.peakFrequency[p] - (float)p * binWidth) * radiansPerHz * hopFraction
                   + (float)p * advance;
        if (bp.magnitude[p] < bp.meanMagnitude) phase[p] = bp.previousPhase[p];
        bool onset = (double)bp.magnitude[p] > kOnsetRatio * (double)bp.smoothedMagnitude[p];
        if (onset) phase[p] = bp.previousPhase[p];
        band_lock_bins(bp.previousPhase, bp.regionStart[i], bp.regionStart[i + 1], bp.previousPhase[p], phase[p],
                       onset ? nullptr : &lock, phase);
        phase[p] = band_wrap(phase[p]);
    }
}

// Number of bins kept below the fold-back limit ⌊n / pitch⌋, within 0 … n.
int64_t band_limit(float sampleRate, long double pitch, float binWidth, int64_t n)
{
    float nyquist = (float)((long double)(0.5f * sampleRate) / pitch);
    float limit = nyquist / binWidth;
    if (limit >= (float)n) return n;
    if (!(limit > 0.0f)) return 0;
    return (int64_t)limit;
}

// Lower half of the spectrum from the analysed magnitudes and the new phases,
// silent from `limit` upward; leaves the phases reduced to (−2π, 2π).
void build_spectrum(BandProcessor &bp, int64_t n, int64_t limit)
{
    float *phase = bp.synthesisPhase;
    float *frame = bp.frame;
    for (int64_t j = 0; j < n; ++j) {
        float a = j < limit ? bp.magnitude[j] : 0.0f;
        phase[j] = band_fmod_two_pi(phase[j]);
        frame[2 * j] = std::cos(phase[j]) * a;
        frame[2 * j + 1] = std::sin(phase[j]) * a;
    }
}

// Inverse of the one-sided spectrum; leaves the real time frame, halves
// swapped back, in frame[0 … N − 1].
void rebuild_frame(BandProcessor &bp)
{
    const int64_t size = bp.fftSize;
    float *frame = bp.frame;
    frame[0] = frame[0] * 0.5f;
    frame[1] = frame[1] * 0.5f;
    bp.fft->InverseLowerHalf(frame, (int)size);
    band_real_parts_swapped(frame, size);
}

void overlap_add(BandProcessor &bp)
{
    const int64_t size = bp.fftSize;
    const float *frame = bp.frame;
    float *acc = bp.outputAccumulator;
    if (bp.crossfadeOutput) {
        // A first frame starts hard: h = 1 over its first half.
        band_crossfade_add(acc, frame, bp.crossfadeWindow, size, bp.firstFrame);
    } else if (bp.timeDomainOnly) {
        band_accumulate(acc, frame, size);
    } else {
        for (int64_t i = 0; i < size; ++i) acc[i] = (float)((double)acc[i] + 0.5 * (double)frame[i]);
    }
}

// Moves the accumulator down by hop with zeros entering at the top. Only
// acc[0 … N − 1] can be nonzero, so a hop outside 0 … N just clears it.
void shift_accumulator(float *acc, int64_t size, int64_t hop)
{
    if (hop < 0 || hop > size) {
        std::memset(acc, 0, (size_t)size * sizeof(float));
        return;
    }
    std::memmove(acc, acc + hop, (size_t)size * sizeof(float));
    std::memset(acc + size, 0, (size_t)hop * sizeof(float));
}

} // namespace

void BandProcessor::Synthesize(long double stretch, long double pitch, float *out, int64_t synthesisHop)
{
    if (!ready) return;
    const int64_t size = fftSize;
    const int64_t n = size / 2;
    const int64_t hop = synthesisHop;

    if (!timeDomainOnly) {
        const float binWidth = sampleRate / (float)size;
        // build_spectrum writes floats 0 … N − 1 and the inverse transform
        // clears N … 2N − 1 itself.
        update_phases(*this, (float)(stretch * pitch), hop, binWidth);
        build_spectrum(*this, n, band_limit(sampleRate, pitch, binWidth, n));
        rebuild_frame(*this);
    }
    if (!crossfadeOutput) band_window(frame, synthesisWindow, size, firstFrame, frame);
    overlap_add(*this);

    const int64_t count = hop < size ? hop : size;
    if (count > 0) std::memcpy(out, outputAccumulator, (size_t)count * sizeof(float));
    shift_accumulator(outputAccumulator, size, hop);
    firstFrame = false;
}
