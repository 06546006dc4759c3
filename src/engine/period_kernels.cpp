// The plain-C lag kernels and the choice of kernels by instruction set.
#include "engine/period_kernels.h"

namespace {

// Lags whose running sums the plain kernels keep side by side.
constexpr int64_t kScalarLags = 8;

void amdf_lags_scalar(const float *s, int64_t lo, int64_t hi, int64_t lag, float *out)
{
    float sums[kScalarLags] = {};
    for (int64_t k = lo; k < hi; ++k)
        for (int64_t j = 0; j < kScalarLags; ++j) sums[j] = sums[j] + std::fabs(s[k] - s[k + lag + j]);
    for (int64_t j = 0; j < kScalarLags; ++j) out[j] = sums[j];
}

void autocorrelation_lags_scalar(const float *x, int64_t n, int64_t lag, float *acf)
{
    float sums[kScalarLags] = {};
    const int64_t common = n - lag - kScalarLags > 0 ? n - lag - kScalarLags : 0;  // terms of every lag
    for (int64_t k = 0; k < common; ++k)
        for (int64_t j = 0; j < kScalarLags; ++j) sums[j] += x[k] * x[k + lag + j];
    finish_autocorrelation_sums(x, n, lag, common, kScalarLags, sums);
    for (int64_t j = 0; j < kScalarLags; ++j) acf[j] = sums[j];
}

}  // namespace

// Blocks of kScalarLags lags, the last one moved back to end at count (a lag
// computed twice gets the same bits both times).
void amdf_sums_scalar(const float *s, int64_t lo, int64_t hi, int64_t first, int64_t count, float *out)
{
    if (count < kScalarLags) {
        for (int64_t i = 0; i < count; ++i) out[i] = amdf_sum(s, lo, hi, first + i);
        return;
    }
    for (int64_t i = 0; i < count; i += kScalarLags) {
        const int64_t at = i + kScalarLags <= count ? i : count - kScalarLags;
        amdf_lags_scalar(s, lo, hi, first + at, out + at);
    }
}

void autocorrelation_sums_scalar(const float *x, int64_t n, int64_t count, float *acf)
{
    if (count < kScalarLags) {
        for (int64_t i = 0; i < count; ++i) acf[i] = autocorrelation_sum(x, n, i);
        return;
    }
    for (int64_t i = 0; i < count; i += kScalarLags) {
        const int64_t at = i + kScalarLags <= count ? i : count - kScalarLags;
        autocorrelation_lags_scalar(x, n, at, acf + at);
    }
}

PeriodKernels period_kernels(SimdLevel level)
{
#if TRALVO_HAVE_AVX2
    if (level >= SimdLevel::kAvx2) return {amdf_sums_avx2, autocorrelation_sums_avx2};
#endif
#if TRALVO_HAVE_SSE2
    if (level >= SimdLevel::kSse2) return {amdf_sums_sse2, autocorrelation_sums_sse2};
#endif
    (void)level;
    return {amdf_sums_scalar, autocorrelation_sums_scalar};
}
