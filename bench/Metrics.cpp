/*
 * Scores a signal by splitting its energy into a wanted part and the rest and giving their ratio
 * in dB. One measure splits by frequency: it windows and transforms the signal, sums the power per
 * bin and marks the bins close to the given partials, a list Partials() can build. The other
 * splits by time, marking the frames close to the loudest one of each interval. Both leave out the
 * skipped time at each end and return 0 when too little signal remains.
 */
#include "Metrics.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace metrics {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr size_t kWindowFrames = 8192;
constexpr double kPartialHalfWidthHz = 27;
constexpr double kClickHalfWidthSeconds = 0.003;

// In-place radix-2 transform; `x`.size() a power of two.
void Transform(std::vector<std::complex<double>> &x)
{
    const size_t n = x.size();
    // j counts in bit-reversed order beside i: for n = 8, i = 1, 2, 3 give j = 4, 2, 6. Swapping
    // only when i < j moves each pair once; a second swap would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t span = 1; span < n; span <<= 1) {
        const std::complex<double> step = std::polar(1.0, -kPi / span);
        for (size_t start = 0; start < n; start += 2 * span) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < span; ++k, w *= step) {
                std::complex<double> t = w * x[start + span + k];
                x[start + span + k] = x[start + k] - t;
                x[start + k] += t;
            }
        }
    }
}

double BlackmanHarris(size_t i, size_t n)
{
    const double a = 2 * kPi * i / n;
    return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
}

// Power per bin (0 .. N/2) summed over the windows of the steady part.
std::vector<double> PowerSpectrum(const std::vector<float> &signal, size_t begin, size_t end)
{
    std::vector<double> power(kWindowFrames / 2 + 1, 0.0);
    std::vector<std::complex<double>> frame(kWindowFrames);
    // Only whole windows are read, so fewer than 4096 frames at the end go unused. The sums are
    // not divided by the number of windows, as that factor cancels in the ratio.
    for (size_t at = begin; at + kWindowFrames <= end; at += kWindowFrames / 2) {
        for (size_t i = 0; i < kWindowFrames; ++i) frame[i] = signal[at + i] * BlackmanHarris(i, kWindowFrames);
        Transform(frame);
        for (size_t k = 0; k < power.size(); ++k) power[k] += std::norm(frame[k]);
    }
    return power;
}

double Decibels(double wanted, double rest)
{
    // The floor keeps silence from giving log(0) or a division by zero; two empty parts give 0 dB.
    return 10 * std::log10(std::max(wanted, 1e-30) / std::max(rest, 1e-30));
}

}  // namespace

double HarmonicPurity(const std::vector<float> &signal, double rate, const std::vector<double> &partials,
                      double skipSeconds)
{
    const size_t skip = static_cast<size_t>(skipSeconds * rate);
    if (signal.size() < 2 * skip + kWindowFrames) return 0;
    std::vector<double> power = PowerSpectrum(signal, skip, signal.size() - skip);
    const double binHz = rate / kWindowFrames;
    std::vector<bool> nearPartial(power.size(), false);
    for (double f : partials) {
        // Rounds inwards, so only bins whose centre lies within the half width count: at 44100 Hz
        // a bin is 5.383 Hz wide and a 440 Hz partial marks bins 77 to 86.
        const long lo = std::lround(std::ceil((f - kPartialHalfWidthHz) / binHz));
        const long hi = std::lround(std::floor((f + kPartialHalfWidthHz) / binHz));
        for (long k = std::max(lo, 0L); k <= hi && k < static_cast<long>(power.size()); ++k) nearPartial[k] = true;
    }
    double wanted = 0, rest = 0;
    // Bin 0 is left out, so a constant offset counts for neither side.
    for (size_t k = 1; k < power.size(); ++k) (nearPartial[k] ? wanted : rest) += power[k];
    return Decibels(wanted, rest);
}

double ClickSharpness(const std::vector<float> &signal, double rate, double interval, double skipSeconds)
{
    const size_t skip = static_cast<size_t>(skipSeconds * rate);
    const size_t period = static_cast<size_t>(interval * rate);
    const size_t half = static_cast<size_t>(kClickHalfWidthSeconds * rate);
    if (period == 0 || signal.size() < 2 * skip + period) return 0;
    const size_t end = signal.size() - skip;
    std::vector<bool> nearClick(signal.size(), false);
    for (size_t start = skip; start + period <= end; start += period) {
        size_t loudest = start;
        for (size_t i = start; i < start + period; ++i)
            if (std::fabs(signal[i]) > std::fabs(signal[loudest])) loudest = i;
        // The test keeps the unsigned start from wrapping below 0. Marking frames instead of
        // summing here counts a frame once even where two neighbourhoods overlap.
        for (size_t i = loudest > half ? loudest - half : 0; i <= loudest + half && i < signal.size(); ++i)
            nearClick[i] = true;
    }
    double wanted = 0, rest = 0;
    for (size_t i = skip; i < end; ++i) (nearClick[i] ? wanted : rest) += static_cast<double>(signal[i]) * signal[i];
    return Decibels(wanted, rest);
}

std::vector<double> Partials(const std::vector<double> &fundamentals, int harmonics, double ratio,
                             double limitHz)
{
    std::vector<double> out;
    for (double f0 : fundamentals)
        for (int k = 1; k <= harmonics && k * f0 * ratio < limitHz; ++k) out.push_back(k * f0 * ratio);
    return out;
}

}  // namespace metrics
