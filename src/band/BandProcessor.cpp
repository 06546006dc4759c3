#include "band/BandProcessor.h"

#include <cmath>
#include <cstring>
#include <new>

#include "band/band_math.h"
#include "fft/FourierTransform.h"

namespace {

constexpr long kBandAlreadySetUp = -1;
constexpr long kBandOutOfMemory = -108;

// Scales w so that its mean absolute value is 1; sums and factor in double.
void normalise_mean_abs(float *w, int64_t size)
{
    double invSize = 1.0 / (double)size;
    double s = 0.0;
    for (int64_t i = 0; i < size; ++i) s = s + (double)std::fabs(w[i]) * invSize;
    double factor = 1.0 / s;
    for (int64_t i = 0; i < size; ++i) w[i] = (float)((double)w[i] * factor);
}

// Hann window, normalised to mean absolute value 1 (peak 2.0).
void fill_analysis_window(float *w, int64_t size)
{
    double invSize = 1.0 / (double)size;
    for (int64_t i = 0; i < size; ++i)
        w[i] = (float)(0.5 - 0.5 * std::cos(kBandTwoPi * (double)i * invSize));
    normalise_mean_abs(w, size);
}

// 4-term Blackman-Harris window, normalised to mean absolute value 1.
void fill_synthesis_window(float *w, int64_t size)
{
    double invSize = 1.0 / (double)size;
    for (int64_t i = 0; i < size; ++i) {
        double x = (double)i;
        w[i] = (float)(0.35875 - 0.48829 * std::cos(kBandTwoPi * x * invSize)
                       + 0.14128 * std::cos(2.0 * kBandTwoPi * x * invSize)
                       - 0.01168 * std::cos(3.0 * kBandTwoPi * x * invSize));
    }
    normalise_mean_abs(w, size);
}

// Plain Hann window 0 … 1, not normalised; index and size enter as floats.
void fill_crossfade_window(float *w, int64_t size)
{
    double sizeF = (double)(float)size;
    for (int64_t i = 0; i < size; ++i)
        w[i] = (float)(0.5 - 0.5 * std::cos((double)(float)i * kBandTwoPi / sizeF));
}

// Allocates `count` zeroed elements into a null `array`; false on failure.
// An array that is already there is kept as it is.
template <typename T> bool ensure_zeroed(T *&array, int64_t count)
{
    if (array) return true;
    array = new (std::nothrow) T[(size_t)count];
    if (array) std::memset(array, 0, (size_t)count * sizeof(T));
    return array != nullptr;
}

} // namespace

BandProcessor::BandProcessor(float sampleRate_, long fftSize_, float lowFreq_, float highFreq_,
                             bool timeDomainOnly_, bool crossfadeOutput_)
    : sampleRate(sampleRate_), fftSize(fftSize_), lowFreq(lowFreq_), highFreq(highFreq_),
      timeDomainOnly(timeDomainOnly_), crossfadeOutput(crossfadeOutput_)
{
    peakCount = 0;
    Init();
}

BandProcessor::~BandProcessor()
{
    delete[] analysisWindow;
    delete[] synthesisWindow;
    delete[] crossfadeWindow;
    delete fft;
    delete[] outputAccumulator;
    delete[] magnitude;
    delete[] smoothedMagnitude;
    delete[] peakFrequency;
    delete[] frame;
    delete[] previousPhase;
    delete[] analysisPhase;
    delete[] synthesisPhase;
    delete[] regionStart;
    delete[] peakBins;
}

// Allocates what an earlier failed attempt left missing, so a retry after
// -108 completes the set-up without leaking.
long BandProcessor::Init()
{
    if (ready) return kBandAlreadySetUp;
    const int64_t n = fftSize;
    const int64_t padded = 2 * n + 16;

    if (!ensure_zeroed(analysisWindow, n)) return kBandOutOfMemory;
    fill_analysis_window(analysisWindow, n);
    if (!ensure_zeroed(synthesisWindow, n)) return kBandOutOfMemory;
    fill_synthesis_window(synthesisWindow, n);
    if (!ensure_zeroed(crossfadeWindow, n)) return kBandOutOfMemory;
    fill_crossfade_window(crossfadeWindow, n);
    if (!fft && !(fft = new (std::nothrow) FourierTransform((int)n))) return kBandOutOfMemory;
    if (!fft->Setup((int)n)) return kBandOutOfMemory;
    if (!ensure_zeroed(outputAccumulator, 2 * n)) return kBandOutOfMemory;

    float **spectral[] = {&magnitude, &smoothedMagnitude, &peakFrequency, &frame,
                          &previousPhase, &analysisPhase, &synthesisPhase};
    for (float **array : spectral)
        if (!ensure_zeroed(*array, padded)) return kBandOutOfMemory;
    if (!ensure_zeroed(regionStart, padded)) return kBandOutOfMemory;
    if (!ensure_zeroed(peakBins, padded)) return kBandOutOfMemory;

    ready = true;
    return 0;
}

void BandProcessor::Reset(bool clearState)
{
    if (!ready || !clearState) return;
    std::memset(outputAccumulator, 0, (size_t)(2 * fftSize) * sizeof(float));
    firstFrame = true;
}
