// Pitch-period estimation of a band frame: an average-magnitude-difference
// search, or an autocorrelation peak for single-band pitch correction.
#include <cmath>

#include "engine/StretchEngine.h"
#include "engine/interpolate.h"
#include "engine/period_kernels.h"
#include "engine/zpf_lp.h"

namespace {

// The autocorrelation method low-passes the frame before decimating it 4:1.
constexpr float kCorrectionLowPassHz = 800.0f;
constexpr float kCorrectionLowPassQ = 0.5f;
// Start value of the smallest difference sum: any lag's sum replaces it.
constexpr float kNoDifference = 999999.0f;
// The autocorrelation's peak is sought from this fraction of the lags on.
constexpr float kSkippedLagFraction = 0.02f;
// Keeps the parabola's denominator from zero on a flat peak.
constexpr double kFlatPeakGuard = 1e-30;


// out[c] = x at c * (length / count), c < count. Reads x[0 .. length]: the
// last product has weight 0 at most on x[length].
void decimate_linear(const float *x, int64_t length, int64_t count, float *out)
{
    interpolate_linear_run(x, count, (double)length / (double)count, out);
}

// decimate_linear(x, length, length, out): every position is whole, so the
// interpolation (1 − 0)·x[c] + 0·x[c + 1] is formed directly, as the same
// float (adding ±0 or a NaN to x[c] is exact in double and in float). It is
// not a plain copy: −0 + +0 gives +0, and an infinite or NaN x[c + 1] makes
// out[c] NaN. The AMDF does not see the sign of a zero (|±0 − y| is one
// value), so searching x itself would find the same period for finite
// frames, but not for a frame holding an infinity.
void decimate_whole_steps(const float *x, int64_t length, float *out)
{
    out[0] = x[0];
    for (int64_t c = 1; c < length; ++c) out[c] = x[c] + 0.0f * x[c + 1];
}

}  // namespace

float StretchEngine::DetectPeriod(int64_t band)
{
    const int64_t length = fftSize[band];

    if (bandCount == 1 && pitchCorrectionEnabled) {
        zpf_lp(channelSum, (long)length, kCorrectionLowPassHz, kCorrectionLowPassQ, sampleRate, 1, filterWork);
        const int64_t count = length / 4;
        decimate_linear(channelSum, length, count, decimationBuffer);
        // The estimator sees the decimated values followed by as many zeros.
        const float peak = AutocorrelationPeak(2 * count, decimationBuffer, spectrum);
        const float period = peak * (float)(length / count);
        return period > 0.0f ? period : 0.0f;
    }

    float step = 1.0f;
    int64_t frames = length;
    const float *signal = channelSum;
    if (decimatePeriodSearch) {
        const int64_t q = length / fftSize[bandCount - 1];
        step = (float)(2 * q - 1 > 1 ? 2 * q - 1 : 1);
        frames = (int64_t)((float)length / step);
        if (frames == length)
            decimate_whole_steps(channelSum, length, spectrum);
        else
            decimate_linear(channelSum, length, frames, spectrum);
        signal = spectrum;
    }

    const int64_t lo = frames / 8;
    const int64_t hi = frames / 2;
    int64_t first = lo;
    int64_t end = hi;
    if (narrowPeriodSearch && previousPeriod[band] > 0.0f) {
        const int64_t w = (int64_t)(previousPeriod[band] / step);
        const int64_t spread = frames / 32;
        first = w - spread > lo ? w - spread : lo;
        end = w + spread < hi ? w + spread : hi;
    }
    if (first >= end) return 0.0f;

    // The sums follow the searched frame in spectrum (2 maxFftSize floats):
    // frames ≤ maxFftSize, and fewer than frames / 2 lags.
    float *sums = spectrum + frames;
    periodKernels.amdfSums(signal, lo, hi, first, end - first, sums);
    int64_t bestLag = 0;
    float best = kNoDifference;
    for (int64_t lag = first; lag < end; ++lag) {
        if (sums[lag - first] < best) {
            best = sums[lag - first];
            bestLag = lag;
        }
    }
    const float period = step * (float)bestLag;
    return period >= 1.0f ? period : 0.0f;
}

float StretchEngine::AutocorrelationPeak(int64_t n, const float *x, float *acf)
{
    const int64_t count = n / 8;
    periodKernels.autocorrelationSums(x, n, count, acf);

    // Skip the falling slope around lag 0.
    int64_t e = (int64_t)((float)n * kSkippedLagFraction);
    if (e < count && acf[e] < acf[0]) {
        do {
            ++e;
        } while (e < count && acf[e] < acf[e - 1]);
    }
    if (e >= count) return 0.0f;

    int64_t j = e;
    float best = acf[e] > 0.0f ? acf[e] : 0.0f;
    for (int64_t h = e + 1; h < count; ++h) {
        if (acf[h] > best) {
            best = acf[h];
            j = h;
        }
    }
    const float y = acf[j];
    if (y == 0.0f || std::isnan(y) || j < 1) return 0.0f;

    // acf holds count values only: the right neighbour of the last lag is
    // computed here by the same formula.
    const float right = j + 1 < count ? acf[j + 1] : autocorrelation_sum(x, n, count);
    const float d1 = y - acf[j - 1];
    const float d2 = y - right;
    return (float)((double)j + ((double)d1 - (double)d2) / (((double)d1 + (double)d2 + kFlatPeakGuard) * 2.0));
}
