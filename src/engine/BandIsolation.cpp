// Band isolation of one channel's frame, with the optional envelope
// correction that moves the spectral envelope by the formant factor.
#include <cmath>
#include <cstring>

#include "engine/StretchEngine.h"
#include "engine/interpolate.h"
#include "engine/driver_kernels.h"
#include "engine/zpf_lp.h"
#include "fft/FourierTransform.h"

namespace {

// Smoothing of the envelope and of the correction ratio along frequency,
// the bins taken as samples at a rate that makes a cutoff span the same
// width in Hz as at 44100 Hz with 4096 bins: cutoffs in that rate's Hz.
constexpr double kReferenceRate = 44100.0;
constexpr double kReferenceSize = 4096.0;
constexpr float kCutoffMargin = 10.0f;
constexpr float kEnvelopeCutoff = 2000.0f;
constexpr float kEnvelopeQ = 0.25f;
constexpr float kRatioCutoff = 1000.0f;
constexpr float kRatioQ = 1.0f;


void scale_bin(float *spectrum, int64_t bin, float factor)
{
    spectrum[2 * bin] *= factor;
    spectrum[2 * bin + 1] *= factor;
}

void clear_bins(float *spectrum, int64_t first, int64_t end)
{
    for (int64_t k = first; k < end; ++k) {
        spectrum[2 * k] = 0.0f;
        spectrum[2 * k + 1] = 0.0f;
    }
}

// Fades out the bins below the upper edge bin `hi` over hi / divisor bins
// and clears hi .. half - 1.
void taper_upper_edge(float *spectrum, int64_t hi, float divisor, int64_t half)
{
    const int64_t width = (int64_t)((float)hi / divisor);
    const int64_t start = hi - width > 0 ? hi - width : 0;
    if (width >= 1) {
        const float step = 1.0f / (float)width;
        for (int64_t g = 1; g < width; ++g) scale_bin(spectrum, start + g, 1.0f - (float)g * step);
    }
    clear_bins(spectrum, hi < half ? hi : half, half);
}

// First bin of the fade-in below the lower edge bin `lo`.
int64_t band_taper_start(int64_t lo, float divisor)
{
    const int64_t below = lo - (int64_t)((float)lo / divisor);
    return below > 0 ? below : 0;
}

// Complement of taper_upper_edge for the band above the edge bin `lo`:
// clears everything below lo - lo / divisor, then fades in up to lo.
void taper_lower_edge(float *spectrum, int64_t lo, float divisor)
{
    const int64_t width = (int64_t)((float)lo / divisor);
    const int64_t below = lo - width;
    const int64_t start = band_taper_start(lo, divisor);
    if (width >= 1) {
        scale_bin(spectrum, start, 0.0f);
        const float step = 1.0f / (float)width;
        for (int64_t g = 1; g < width; ++g) scale_bin(spectrum, start + g, (float)g * step);
    }
    if (below >= 1) clear_bins(spectrum, 0, below);
}

// Moves the spectral envelope of bins 0 .. n/2 - 1 of e.spectrum by
// e.formantFactor: the envelope is smoothed along frequency, warped by
// 1 / factor, and the smoothed ratio of the two rescales every bin's
// magnitude (phases kept). Bins n/2 and above are left alone.
void correct_envelope(StretchEngine &e)
{
    const int64_t n = e.maxFftSize;
    const int64_t half = n / 2;
    float *spectrum = e.spectrum;
    float *envelope = e.envelope;
    float *warped = e.warpedEnvelope;
    std::memset(envelope, 0, sizeof(float) * n);
    std::memset(warped, 0, sizeof(float) * n);

    for (int64_t t = 0; t < half; ++t) {
        const float re = spectrum[2 * t];
        const float im = spectrum[2 * t + 1];
        e.envelopeMagnitude[t] = std::sqrt(re * re + im * im);
        e.envelopePhase[t] = (float)std::atan2((double)im, (double)re);
        envelope[t] = e.envelopeMagnitude[t];
    }

    // The bins are filtered as samples at `rate`, so that a cycle of the
    // cutoff spans the same width in Hz for every transform size.
    const float rate = (float)((kReferenceRate / (double)e.sampleRateRatio) * ((double)n * (1.0 / kReferenceSize)));
    const float c0 = std::fmax(rate * 0.5f - kCutoffMargin, kCutoffMargin);
    zpf_lp(envelope, (long)half, std::fmin(c0, kEnvelopeCutoff), kEnvelopeQ, rate, 1, e.filterWork);

    const float s = 1.0f / (float)e.formantFactor;
    const float halfF = (float)half;
    int64_t num = half;
    int64_t den = half;
    if (s > 1.0f)
        den = (int64_t)((double)(halfF / s) + 0.5);
    else
        num = (int64_t)((double)(halfF * s) + 0.5);
    interpolate_linear_run(envelope, den, (double)num / (double)den, warped);

    for (int64_t t = 0; t < half; ++t)
        envelope[t] = std::fabs((double)envelope[t]) > 0.0 ? warped[t] / envelope[t] : 1.0f;
    zpf_lp(envelope, (long)half, std::fmin(c0, kRatioCutoff), kRatioQ, rate, 1, e.filterWork);

    const double sqrtS = std::sqrt((double)s);
    for (int64_t t = 0; t < half; ++t) {
        const float a = (float)((double)(e.envelopeMagnitude[t] * envelope[t]) * sqrtS);
        e.envelopeMagnitude[t] = a;
        const double phi = (double)e.envelopePhase[t];
        spectrum[2 * t] = (float)((double)a * std::cos(phi));
        spectrum[2 * t + 1] = (float)((double)a * std::sin(phi));
    }
}

}  // namespace

void StretchEngine::IsolateBand(float *frame, int64_t band, bool formantActive)
{
    const int64_t n = maxFftSize;
    const int64_t half = n / 2;
    const int64_t length = fftSize[band];
    const float binWidth = sampleRate / (float)n;
    const int64_t hi = (int64_t)(scaledBandEdge[band + 1] / binWidth);
    const int64_t lo = (int64_t)(scaledBandEdge[band] / binWidth);
    // After the tapers every bin outside [first, end) is +0; bins from the
    // frame's length on are +0 before the forward transform.
    const int64_t first = band_taper_start(lo, edgeTaperDivisor);
    const int64_t end = hi < half ? hi : half;

    welch_windowed_complex(frame, welchWindow[band], length, atStreamStart, spectrum);
    if (formantActive) {
        fourierTransform->ForwardPruned(spectrum, (int)n, length, 0, half);
        correct_envelope(*this);
    } else {
        fourierTransform->ForwardPruned(spectrum, (int)n, length, first, end);
    }

    taper_upper_edge(spectrum, hi, edgeTaperDivisor, half);
    taper_lower_edge(spectrum, lo, edgeTaperDivisor);
    scale_bin(spectrum, 0, 0.5f);

    // Half the analytic signal of the band-limited frame; its doubled real
    // part is the band's frame.
    fourierTransform->InversePruned(spectrum, (int)n, first, end, length);
    doubled_real_parts(spectrum, length, frame);
}
