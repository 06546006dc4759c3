/*
 * Measures one input frame for the synthesis step. In spectral mode Analyze transforms the
 * windowed frame, reads magnitudes and phases, picks peaks, gives each peak a region of bins and
 * derives its frequency from the phase change since the previous frame. The results stay in the
 * BandProcessor arrays, where Synthesize picks them up, so Analyze comes first on each hop.
 */
#include "band/BandProcessor.h"

#include <cmath>
#include <cstring>

#include "band/band_kernels.h"
#include "band/band_math.h"
#include "fft/FourierTransform.h"

namespace {

// A peak must exceed each of its neighbours by more than this.
constexpr float kPeakMargin = 0.001f;
// The peak test's half-width grows to size / kPeakWidthDivisor + 1 bins at
// the top of the spectrum.
constexpr int64_t kPeakWidthDivisor = 512;


// True when every bin j ≠ k of k − w … k + w lies strictly below `level`;
// bins from n upward count as 0.
inline bool exceeds_neighbours(const float *magnitude, int64_t n, int64_t k, int64_t w, float level)
{
    for (int64_t d = 1; d <= w; ++d) {
        if (!(level > magnitude[k - d])) return false;
        const float right = k + d < n ? magnitude[k + d] : 0.0f;
        if (!(level > right)) return false;
    }
    return true;
}

} // namespace

// Bin 0 is entered untested, so the list is never empty; k = 0 is skipped later because w is at
// least 1. With n = 2048 and growth = 8, bin 1024 must beat 5 bins on each side (0.5 · 8 + 1). The
// closing entry n is not counted.
int64_t band_pick_peaks(const float *magnitude, int64_t n, int64_t growth, int64_t *peakBins)
{
    const float invHalf = 1.0f / (float)n;
    int64_t count = 1;
    peakBins[0] = 0;
    for (int64_t k = 0; k <= n; ++k) {
        const int64_t w = (int64_t)((float)k * invHalf * (float)growth + 1.0f);
        // Below bin w a bin has fewer than 2w neighbours inside the spectrum.
        if (k < w) continue;
        const float mk = k < n ? magnitude[k] : 0.0f;
        if (exceeds_neighbours(magnitude, n, k, w, mk - kPeakMargin)) peakBins[count++] = k;
    }
    peakBins[count] = n;
    return count;
}

// Region i runs from regionStart[i] up to, not including, regionStart[i + 1]. Magnitudes 5, 2, 1,
// 4 with peaks at 0 and 3 put the border at bin 2; if no bin between lies below the lower peak,
// the midpoint serves.
void band_find_regions(const float *magnitude, const int64_t *peakBins, int64_t peakCount, int64_t n,
                       int64_t *regionStart)
{
    regionStart[0] = 0;
    for (int64_t i = 1; i < peakCount; ++i) {
        int64_t a = peakBins[i - 1];
        int64_t b = peakBins[i];
        int64_t valley = (a + b) / 2;
        float lowest = magnitude[a] < magnitude[b] ? magnitude[a] : magnitude[b];
        for (int64_t j = a + 1; j < b; ++j) {
            if (magnitude[j] < lowest) {
                valley = j;
                lowest = magnitude[j];
            }
        }
        regionStart[i] = valley;
    }
    regionStart[peakCount] = n;
}

float band_estimate_frequencies(BandProcessor &bp, int64_t hop, float advance, float binWidth)
{
    const float scale = (float)bp.fftSize / (float)hop * kBandInvTwoPiF;
    float bestMagnitude = 0.0f;
    int64_t bestBin = 0;
    float bestFrequency = 0.0f;
    for (int64_t i = 0; i < bp.peakCount; ++i) {
        int64_t p = bp.peakBins[i];
        // The residue beyond a bin-centred tone's advance gives the offset from the bin. For N =
        // 1024, hop = 256 and a residue of π/4, it is half a bin, so p = 10 yields 10.5 ·
        // binWidth.
        float d = bp.analysisPhase[p] - bp.previousPhase[p] - (float)p * advance;
        d = band_wrap(d);
        float frequency = (d * scale + (float)p) * binWidth;
        bp.peakFrequency[p] = frequency;
        if (bp.magnitude[p] > bestMagnitude) {
            bestMagnitude = bp.magnitude[p];
            bestBin = p;
            bestFrequency = frequency;
        }
    }
    if (bestBin != 0 && bestFrequency >= 1.0f) return bp.sampleRate / bestFrequency;
    return 1.0f;
}

float BandProcessor::Analyze(const float *input, int64_t analysisHop)
{
    if (!ready) return 0.0f;
    const int64_t size = fftSize;
    const int64_t n = size / 2;
    const int64_t hop = analysisHop == 0 ? 1 : analysisHop;
    const float binWidth = sampleRate / (float)size;
    const float advance = (float)(kBandTwoPi * (double)hop / (double)size);

    if (timeDomainOnly) {
        band_window(input, analysisWindow, size, firstFrame, frame);
        std::memset(frame + size, 0, (size_t)size * sizeof(float));
        return 1.0f;
    }
    band_window_swapped_complex(input, analysisWindow, size, firstFrame, frame);
    frame[2 * size] = 0.0f;
    fft->Forward(frame, (int)size);

    meanMagnitude = band_measure_bins(frame, n, magnitude, analysisPhase, smoothedMagnitude);
    peakCount = band_pick_peaks(magnitude, n, size / kPeakWidthDivisor, peakBins);
    band_find_regions(magnitude, peakBins, peakCount, n, regionStart);
    float result = band_estimate_frequencies(*this, hop, advance, binWidth);

    if (firstFrame) std::memcpy(synthesisPhase, analysisPhase, (size_t)n * sizeof(float));
    // Must follow the frequency estimate, which needs the older phases. From here on previousPhase
    // holds the current frame's phases, and Synthesize relies on that.
    std::memcpy(previousPhase, analysisPhase, (size_t)n * sizeof(float));
    return result;
}
