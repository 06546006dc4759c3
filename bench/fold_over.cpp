// tralvo_fold_over: what a transposition up folds back below the Nyquist
// frequency, through the tool's own processing, with its low-pass against
// fold-over (the default) and without it (--no-antialias).
//
// 1. Tones that fold: the level at the fold frequency (rate - P f) against
//    the input tone, in every mode, off and on.
// 2. A bright mixture (noise bursts like cymbals, a bright harmonic tone,
//    sibilant noise) pitched up by 5 semitones: the energy of the output's
//    top octave (rate / 4 to rate / 2) by default, raw, and for the same
//    mixture low-passed at rate / (2 P) before processing, which then has
//    nothing to fold.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "StretchJob.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSegment = 8192;  // Welch segments of the band-energy measure
constexpr int kLowPassTaps = 4095;
constexpr double kKaiserBeta = 14.0;  // about 140 dB of stop band

void fft(std::vector<std::complex<double>> &x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

// Mean power per Hann-windowed segment between `lowHz` and `highHz`, from
// half-overlapped segments of the middle of `signal` (a quarter at each end
// left out, where the engine starts and ends).
double band_power(const std::vector<float> &signal, double rate, double lowHz, double highHz)
{
    const size_t begin = signal.size() / 4, end = signal.size() - signal.size() / 4;
    double power = 0;
    int segments = 0;
    for (size_t start = begin; start + kSegment <= end; start += kSegment / 2, ++segments) {
        std::vector<std::complex<double>> x(kSegment);
        for (int i = 0; i < kSegment; ++i)
            x[static_cast<size_t>(i)] = signal[start + static_cast<size_t>(i)] * (0.5 - 0.5 * std::cos(2 * kPi * i / kSegment));
        fft(x);
        for (int k = 0; k <= kSegment / 2; ++k) {
            const double hz = k * rate / kSegment;
            if (hz >= lowHz && hz <= highHz) power += std::norm(x[static_cast<size_t>(k)]);
        }
    }
    return segments > 0 ? power / segments : 0;
}

double db(double ratio) { return 10 * std::log10(ratio + 1e-300); }

double bessel_i0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// `signal` through a Kaiser-windowed sinc low-pass whose -6 dB point is
// `cutoffHz`; linear phase, delay removed.
std::vector<float> low_passed(const std::vector<float> &signal, double rate, double cutoffHz)
{
    const int half = kLowPassTaps / 2;
    std::vector<double> taps(kLowPassTaps);
    const double fc = cutoffHz / rate;
    for (int i = 0; i < kLowPassTaps; ++i) {
        const int m = i - half;
        const double sinc = m == 0 ? 2 * fc : std::sin(2 * kPi * fc * m) / (kPi * m);
        const double r = static_cast<double>(m) / half;
        taps[static_cast<size_t>(i)] = sinc * bessel_i0(kKaiserBeta * std::sqrt(1 - r * r)) / bessel_i0(kKaiserBeta);
    }
    std::vector<float> out(signal.size());
    const long n = static_cast<long>(signal.size());
    for (long i = 0; i < n; ++i) {
        double acc = 0;
        for (int t = 0; t < kLowPassTaps; ++t) {
            const long j = i + half - t;
            if (j >= 0 && j < n) acc += taps[static_cast<size_t>(t)] * signal[static_cast<size_t>(j)];
        }
        out[static_cast<size_t>(i)] = static_cast<float>(acc);
    }
    return out;
}

std::vector<float> render(const std::vector<float> &in, double rate, long mode, double semitones, bool antialias)
{
    StretchSettings s;
    s.mode = mode;
    s.pitch = std::pow(2.0L, static_cast<long double>(semitones) / 12.0L);
    s.antialias = antialias;
    std::vector<float> out;
    const StretchResult r = StretchBuffer(s, 1, rate, in, out);
    if (!r.ok) std::fprintf(stderr, "tralvo_fold_over: %s\n", r.error.c_str());
    return out;
}

std::vector<float> sine(double rate, double hz, double seconds)
{
    std::vector<float> x(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / rate));
    return x;
}

// Level at `hz` against a full-scale sine, from one Hann-windowed stretch of
// the middle half.
double level_at(const std::vector<float> &x, double rate, double hz)
{
    const size_t begin = x.size() / 4, n = x.size() / 2;
    double re = 0, im = 0, gain = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n));
        re += w * x[begin + i] * std::cos(2 * kPi * hz * static_cast<double>(i) / rate);
        im -= w * x[begin + i] * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
        gain += w;
    }
    return 20 * std::log10(2 * std::hypot(re, im) / gain + 1e-30);
}

void print_tones()
{
    struct Row {
        double rate, hz, semitones;
    } rows[] = {{44100, 15000, 12}, {44100, 19000, 4}, {44100, 21000, 1}, {48000, 15000, 12}, {48000, 23000, 1}};
    const long modes[] = {200, 201, 202, 203, 204, 205};
    std::printf("Fold-over of a tone: level at rate - P f against the input tone, dB, without -> with the low-pass\n\n");
    std::printf("| rate | tone | pitch |");
    for (long m : modes) std::printf(" %ld |", m);
    std::printf("\n|---:|---:|---:|");
    for (size_t i = 0; i < std::size(modes); ++i) std::printf("---:|");
    std::printf("\n");
    for (const Row &r : rows) {
        const std::vector<float> in = sine(r.rate, r.hz, 1.0);
        const double p = std::pow(2.0, r.semitones / 12);
        const double fold = r.rate - p * r.hz;
        const double reference = level_at(in, r.rate, r.hz);
        std::printf("| %.0f | %.0f Hz | +%.0f |", r.rate, r.hz, r.semitones);
        for (long m : modes)
            std::printf(" %.1f -> %.1f |", level_at(render(in, r.rate, m, r.semitones, false), r.rate, fold) - reference,
                        level_at(render(in, r.rate, m, r.semitones, true), r.rate, fold) - reference);
        std::printf("\n");
    }
}

std::vector<float> bright_mixture(double rate, double seconds)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    std::vector<float> x(static_cast<size_t>(rate * seconds));
    double sibilant = 0, previous = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double sinceHit = std::fmod(t, 0.5);
        const double cymbal = 0.25 * noise(random) * std::exp(-sinceHit / 0.12);
        double tone = 0;
        for (int k = 1; k * 330.0 < rate / 2; ++k) tone += std::sin(2 * kPi * 330.0 * k * t) / (3.0 * k);
        const double white = noise(random);
        sibilant = white - previous;  // a first difference: energy rising toward the top
        previous = white;
        const double hiss = (std::fmod(t, 1.0) > 0.6 ? 0.08 : 0.0) * sibilant;
        x[i] = static_cast<float>(0.6 * (cymbal + 0.3 * tone + hiss));
    }
    return x;
}

void print_bright(long mode)
{
    const double rate = 44100, semitones = 5, p = std::pow(2.0, semitones / 12);
    const std::vector<float> in = bright_mixture(rate, 8.0);
    const std::vector<float> prefiltered = low_passed(in, rate, rate / (2 * p));
    const double low = rate / 4, high = rate / 2;
    const double on = band_power(render(in, rate, mode, semitones, true), rate, low, high);
    const double raw = band_power(render(in, rate, mode, semitones, false), rate, low, high);
    const double reference = band_power(render(prefiltered, rate, mode, semitones, false), rate, low, high);
    std::printf("| %ld | %+.2f | %+.3f |\n", mode, db(raw / reference), db(on / reference));
}

}  // namespace

int main(int argc, char **argv)
{
    const bool tonesOnly = argc > 1 && std::strcmp(argv[1], "--tones") == 0;
    print_tones();
    if (tonesOnly) return 0;
    std::printf("\nA bright mixture pitched +5 semitones at 44100 Hz: energy of the output's top octave (11025 to "
                "22050 Hz), dB against the same mixture low-passed at rate / (2 P) before processing\n\n");
    std::printf("| mode | --no-antialias | default |\n|---:|---:|---:|\n");
    for (long mode : {200L, 201L, 202L, 203L, 204L, 205L}) print_bright(mode);
    return 0;
}
