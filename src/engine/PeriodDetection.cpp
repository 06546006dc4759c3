// Pitch-period estimation of a band frame: an average-magnitude-difference
// search, or an autocorrelation peak for single-band pitch correction.
#include <cmath>

#include "engine/StretchEngine.h"
#include "engine/amdf_kernels.h"
#include "engine/interpolate.h"
#include "engine/zpf_lp.h"

namespace {

// out[c] = x at c * (length / count), c < count. Reads x[0 .. length]: the
// last product has weight 0 at most on x[length].
void decimate_linear(const float *x, int64_t length, int64_t count, float *out)
{
    interpolate_linear_run(x, count, (double)length / (double)count, out);
}

// Σ x[k] * x[k + lag] over k = 0 .. n - lag - 2, in float.
float autocorrelation_at(const float *x, int64_t n, int64_t lag)
{
    float sum = 0.0f;
    for (int64_t k = 0; k + lag <= n - 2; ++k) sum += x[k] * x[k + lag];
    return sum;
}

}  // namespace

float StretchEngine::DetectPeriod(int64_t band)
{
    const int64_t length = fftSize[band];

    if (bandCount == 1 && pitchCorrectionEnabled) {
        zpf_lp(channelSum, (long)length, 800.0f, 0.5f, sampleRate, 1);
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

    int64_t bestLag = 0;
    float best = 999999.0f;
    auto consider = [&](int64_t lag, float d) {
        if (d < best) {
            best = d;
            bestLag = lag;
        }
    };
    int64_t lag = first;
    for (float sums[8]; lag + 8 <= end; lag += 8) {
        amdf_sum8(signal, lo, hi, lag, sums);
        for (int j = 0; j < 8; ++j) consider(lag + j, sums[j]);
    }
    for (; lag < end; ++lag) consider(lag, amdf_sum(signal, lo, hi, lag));
    const float period = step * (float)bestLag;
    return period >= 1.0f ? period : 0.0f;
}

float StretchEngine::AutocorrelationPeak(int64_t n, const float *x, float *acf)
{
    const int64_t count = n / 8;
    for (int64_t i = 0; i < count; ++i) acf[i] = autocorrelation_at(x, n, i);

    // Skip the falling slope around lag 0.
    int64_t e = (int64_t)((float)n * 0.02f);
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
    const float right = j + 1 < count ? acf[j + 1] : autocorrelation_at(x, n, count);
    const float d1 = y - acf[j - 1];
    const float d2 = y - right;
    return (float)((double)j + ((double)d1 - (double)d2) / (((double)d1 + (double)d2 + 1e-30) * 2.0));
}
