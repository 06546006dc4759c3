/*
 * Designs a bank of symmetric windowed-sinc low-passes at set-up, then convolves each block with
 * the one its pitch factor selects. Init has to succeed before Filter, which relies on the bank,
 * the buffers and the kernel pointer it sets. Each channel carries its last kTaps - 1 frames from
 * block to block, so the blocks of one channel must arrive in order, while the output buffer is
 * shared by all channels and must be used up before the next call. The vector kernels compute
 * whole groups of outputs and hand the remainder to the scalar one.
 */
#include "resample/BandLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if TRALVO_HAVE_SSE2
#include <emmintrin.h>
#endif
#if TRALVO_HAVE_AVX2
#include <immintrin.h>
#endif

namespace {

constexpr double kPi = 3.141592653589793;

// I0 by its power series, in double.
double bessel_i0(double x)
{
    // Each term is the previous one times (x / 2k)²: for x = 2 they run 1, 1, 1/4, 1/36. The loop
    // ends once a term is too small to change the sum in double precision.
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The Kaiser window's beta for a stop band `attenuation` dB down.
double kaiser_beta(double attenuation)
{
    if (attenuation > 50.0) return 0.1102 * (attenuation - 8.7);
    if (attenuation >= 21.0) return 0.5842 * std::pow(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
    return 0.0;
}

// AVX2 is tested first; in a build without its kernel, an AVX2 level falls through to SSE2, as any
// level but scalar does.
BandLimiter::Fir fir_for(SimdLevel level)
{
#if TRALVO_HAVE_AVX2
    if (level == SimdLevel::kAvx2) return band_limit_fir_avx2;
#endif
#if TRALVO_HAVE_SSE2
    if (level != SimdLevel::kScalar) return band_limit_fir_sse2;
#endif
    (void)level;
    return band_limit_fir_scalar;
}

}  // namespace

BandLimiter::~BandLimiter()
{
    // Also works after a failed Init or none at all: the pointers start as null, which delete[]
    // ignores.
    delete[] bank;
    delete[] history;
    delete[] filtered;
}

double BandLimiter::GridFactor(int64_t k)
{
    return std::pow(kStep, (double)k);
}

int64_t BandLimiter::FilterIndex(long double pitch) const
{
    // The first grid point at or above the factor; a tiny margin keeps the
    // grid points themselves on their own filter.
    const double k = std::ceil(std::log((double)pitch) / std::log(kStep) - 1e-9);
    // A factor of 1.03 gives a logarithm ratio of about 1.49, hence filter 2 for (1.02, 1.0404].
    // The lower clamp avoids the all-zero entry 0; the upper one gives factors beyond the grid the
    // last filter.
    return std::min<int64_t>(std::max<int64_t>((int64_t)k, 1), filterCount - 1);
}

// Filter k serves the factors in (p[k-1], p[k]]: pass band to 0.9 · 1/(2
// p[k-1]), stop band from 1/(2 p[k]) (fractions of the rate), a Kaiser-windowed
// sinc cut between them, as deep as kTaps taps allow for that transition
// (capped at kMostAttenuationDb), scaled to a gain of exactly 1 at DC.
void BandLimiter::DesignFilter(int64_t k, float *taps) const
{
    const double pass = kPassFraction / (2.0 * GridFactor(k - 1));
    const double stop = 1.0 / (2.0 * GridFactor(k));
    const double cutoff = 0.5 * (pass + stop);
    const double transition = stop - pass;
    // The transition narrows as the factor grows, to about 0.041 / p[k]. Filter 1 would reach some
    // 451 dB and is capped at 110, whereas the last filter, 117, gets about 52.5 dB.
    const double attenuation = std::min(kMostAttenuationDb, 14.36 * transition * (double)(kTaps - 1) + 7.95);
    const double beta = kaiser_beta(attenuation);
    const double norm = bessel_i0(beta);
    std::vector<double> h((size_t)kHalf);
    double sum = 0.0;
    for (int64_t t = 0; t < kHalf; ++t) {
        // n runs from -384 to 0, the left half and the centre; the sinc needs its own case at 0 to
        // avoid 0 / 0.
        const double n = (double)(t - kDelay);
        const double x = 2.0 * cutoff * n;
        const double sinc = n == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double u = n / (double)kDelay;
        const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
        h[(size_t)t] = 2.0 * cutoff * sinc * window;
        // Side taps count twice because their mirror images are not stored; the centre counts
        // once. Dividing by this sum makes all 769 taps add up to 1, before rounding to float.
        sum += (t == kDelay ? 1.0 : 2.0) * h[(size_t)t];
    }
    for (int64_t t = 0; t < kHalf; ++t) taps[t] = (float)(h[(size_t)t] / sum);
}

bool BandLimiter::Init(int64_t channels, int64_t blockCapacity)
{
    // ln 10 / ln 1.02 is about 116.3, so the count is 118: the unused entry 0 and filters 1 to
    // 117, the last grid point being about 10.14.
    filterCount = (int64_t)std::ceil(std::log(kLargestFactor) / std::log(kStep)) + 1;
    channelCount = channels;
    capacity = kTaps - 1 + blockCapacity;
    bank = new (std::nothrow) float[(size_t)(filterCount * kHalf)];
    history = new (std::nothrow) float[(size_t)(channels * capacity)]();
    filtered = new (std::nothrow) float[(size_t)blockCapacity];
    // Whatever was allocated stays in the members for the destructor to release.
    if (bank == nullptr || history == nullptr || filtered == nullptr) return false;
    for (int64_t k = 0; k < kHalf; ++k) bank[k] = 0.0f;  // entry 0 is unused: factors up to 1 are only delayed
    for (int64_t k = 1; k < filterCount; ++k) DesignFilter(k, bank + k * kHalf);
    fir = fir_for(simd_level());
    return true;
}

void BandLimiter::Reset()
{
    if (history != nullptr) std::memset(history, 0, (size_t)(channelCount * capacity) * sizeof(float));
}

const float *BandLimiter::Filter(int64_t channel, const float *in, int64_t count, long double pitch)
{
    float *x = history + channel * capacity;
    const int64_t kept = kTaps - 1;
    // Frames beyond the block capacity are neither filtered nor kept.
    const int64_t n = std::min(count, capacity - kept);
    std::memcpy(x + kept, in, (size_t)n * sizeof(float));
    // Output i is centred on x[i + kDelay], which is block frame i - 384. The plain copy reads the
    // same position, so crossing a factor of 1 does not shift the signal in time.
    if (pitch > 1.0L)
        fir(x, bank + FilterIndex(pitch) * kHalf, kHalf, filtered, n);
    else
        std::memcpy(filtered, x + kDelay, (size_t)n * sizeof(float));
    // Has to follow the filtering, which still reads the old frames. For n = 512, x[512..1280)
    // moves to the front: 256 older frames, then the block. The ranges overlap when n is below
    // 768, hence memmove.
    std::memmove(x, x + n, (size_t)kept * sizeof(float));
    return filtered;
}

void band_limit_fir_scalar(const float *x, const float *taps, int64_t half, float *y, int64_t count)
{
    const int64_t last = 2 * half - 2;
    for (int64_t i = 0; i < count; ++i) {
        float sum = 0.0f;
        // Adding mirrored frames first needs one product per pair: 385 per output for 769 taps.
        for (int64_t t = 0; t < half - 1; ++t) sum += taps[t] * (x[i + t] + x[i + last - t]);
        y[i] = sum + taps[half - 1] * x[i + half - 1];
    }
}

#if TRALVO_HAVE_SSE2
void band_limit_fir_sse2(const float *x, const float *taps, int64_t half, float *y, int64_t count)
{
    const int64_t last = 2 * half - 2;
    int64_t i = 0;
    // Each vector lane is a different output, not a different tap, so q is loaded in ascending
    // order too, and every lane adds its products in the scalar kernel's order of t.
    for (; i + 8 <= count; i += 8) {
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        for (int64_t t = 0; t < half - 1; ++t) {
            const __m128 h = _mm_set1_ps(taps[t]);
            const float *p = x + i + t, *q = x + i + last - t;
            a = _mm_add_ps(a, _mm_mul_ps(h, _mm_add_ps(_mm_loadu_ps(p), _mm_loadu_ps(q))));
            b = _mm_add_ps(b, _mm_mul_ps(h, _mm_add_ps(_mm_loadu_ps(p + 4), _mm_loadu_ps(q + 4))));
        }
        const __m128 centre = _mm_set1_ps(taps[half - 1]);
        _mm_storeu_ps(y + i, _mm_add_ps(a, _mm_mul_ps(centre, _mm_loadu_ps(x + i + half - 1))));
        _mm_storeu_ps(y + i + 4, _mm_add_ps(b, _mm_mul_ps(centre, _mm_loadu_ps(x + i + half + 3))));
    }
    // Up to 7 outputs remain; for count = 20 the loop stops at i = 16 and four are computed here.
    band_limit_fir_scalar(x + i, taps, half, y + i, count - i);
}
#endif

#if TRALVO_HAVE_AVX2
TRALVO_TARGET_AVX2 void band_limit_fir_avx2(const float *x, const float *taps, int64_t half, float *y,
                                            int64_t count)
{
    const int64_t last = 2 * half - 2;
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
        for (int64_t t = 0; t < half - 1; ++t) {
            const __m256 h = _mm256_set1_ps(taps[t]);
            const float *p = x + i + t, *q = x + i + last - t;
            a = _mm256_add_ps(a, _mm256_mul_ps(h, _mm256_add_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(q))));
            b = _mm256_add_ps(b, _mm256_mul_ps(h, _mm256_add_ps(_mm256_loadu_ps(p + 8), _mm256_loadu_ps(q + 8))));
        }
        const __m256 centre = _mm256_set1_ps(taps[half - 1]);
        _mm256_storeu_ps(y + i, _mm256_add_ps(a, _mm256_mul_ps(centre, _mm256_loadu_ps(x + i + half - 1))));
        // half + 7 is the centre index half - 1 moved on by the eight outputs that a holds.
        _mm256_storeu_ps(y + i + 8, _mm256_add_ps(b, _mm256_mul_ps(centre, _mm256_loadu_ps(x + i + half + 7))));
    }
    band_limit_fir_scalar(x + i, taps, half, y + i, count - i);
}
#endif

void band_limit_fir(const float *x, const float *taps, int64_t half, float *y, int64_t count)
{
    // Selects the kernel on each call, while Filter uses the pointer stored by Init.
    fir_for(simd_level())(x, taps, half, y, count);
}
