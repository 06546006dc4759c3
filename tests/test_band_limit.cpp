// The low-pass against fold-over: what a transposition up would push above
// the output's Nyquist frequency is gone, the pass band stays flat, a click
// moves only by the delay the offset reports, and switched off nothing
// changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "resample/BandLimiter.h"
#include "test_util.h"
#include "tralvo.h"

namespace {

struct Source {
    const std::vector<float> *x;
    long position = 0;
};

long Read(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < (long)s->x->size(); ++n) channels[0][n] = (*s->x)[(size_t)s->position++];
    return n;
}

std::vector<float> Render(long mode, float rate, double pitch, bool limit, const std::vector<float> &input,
                          double *offset = nullptr, int timeDomain = -1)
{
    TralvoHandle h = TralvoCreateMultichannel(mode, TralvoQualityLevel1, 1, rate, Read, nullptr);
    EXPECT_NE(h, nullptr);
    TralvoSetProperty(TralvoPropertyPitchFactor, pitch, h);
    if (timeDomain >= 0) TralvoSetProperty(TralvoPropertyTimeDomainOnly, timeDomain, h);
    EXPECT_EQ(TralvoSetBandLimit(limit, h), 0);
    EXPECT_EQ(TralvoGetBandLimit(h), limit);
    if (offset != nullptr) *offset = TralvoGetOutputOffset(h);
    Source source{&input};
    std::vector<float> out, buffer(1024);
    float *channels[1] = {buffer.data()};
    for (;;) {
        const long r = TralvoProcess(channels, 1024, &source, h);
        out.insert(out.end(), buffer.begin(), buffer.begin() + TralvoGetDeliveredFrames(h));
        if (r == 0) break;
    }
    TralvoDestroy(h);
    return out;
}

// |DFT| at `hz` of x[from, from + length) under a Kaiser window (beta 16:
// side lobes below -110 dB), normalised so that a sine of amplitude A
// reads A.
double Amplitude(const std::vector<float> &x, long from, long length, double hz, double rate)
{
    static std::vector<double> window;
    static long windowLength = 0;
    if (windowLength != length) {
        window.assign((size_t)length, 0.0);
        auto i0 = [](double v) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 100; ++k) {
                term *= (v / (2.0 * k)) * (v / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        const double beta = 16.0;
        for (long i = 0; i < length; ++i) {
            const double u = 2.0 * i / (length - 1) - 1.0;
            window[(size_t)i] = i0(beta * std::sqrt(1.0 - u * u)) / i0(beta);
        }
        windowLength = length;
    }
    double gain = 0.0;
    for (double w : window) gain += w;
    const std::complex<double> step = std::polar(1.0, -2 * M_PI * hz / rate);
    std::complex<double> z = 1.0, acc = 0.0;
    for (long i = 0; i < length; ++i) {
        acc += window[(size_t)i] * (double)x[(size_t)(from + i)] * z;
        z *= step;
    }
    return 2.0 * std::abs(acc) / gain;
}

struct FoldCase {
    const char *name;
    long mode;
    float rate;
    double toneHz;
    double semitones;
};

void PrintTo(const FoldCase &c, std::ostream *os)
{
    *os << c.name;
}

class FoldOver : public ::testing::TestWithParam<FoldCase> {};

// A tone that the transposition pushes above the output's Nyquist frequency
// folds to |rate − P·f|; there, within ±20 Hz, the output keeps at least 70 dB
// below the input tone with the limit on.
TEST_P(FoldOver, IsAtLeast70DecibelsDown)
{
    const FoldCase &c = GetParam();
    const double pitch = std::pow(2.0, c.semitones / 12.0);
    const long frames = (long)(1.5 * c.rate);
    std::vector<float> input((size_t)frames);
    for (long i = 0; i < frames; ++i) input[(size_t)i] = (float)(0.5 * std::sin(2 * M_PI * c.toneHz * i / c.rate));
    const double fold = std::fabs(c.rate - pitch * c.toneHz);
    const long length = 16384;
    const double level = Amplitude(input, 4096, length, c.toneHz, c.rate);
    auto foldLevel = [&](const std::vector<float> &out) {
        const long from = (long)out.size() / 2 - length / 2;
        double worst = 0.0;
        for (double f = fold - 20.0; f <= fold + 20.0; f += 1.0)
            worst = std::max(worst, Amplitude(out, from, length, f, c.rate));
        return 20.0 * std::log10(worst / level + 1e-30);
    };
    const double off = foldLevel(Render(c.mode, c.rate, pitch, false, input));
    const double on = foldLevel(Render(c.mode, c.rate, pitch, true, input));
    std::printf("[fold-over] %s: %.0f Hz at %+g semitones folds to %.0f Hz: %.1f dB off, %.1f dB on\n", c.name,
                c.toneHz, c.semitones, fold, off, on);
    EXPECT_LE(on, -70.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, FoldOver,
    ::testing::Values(FoldCase{"m201_44k_15k_p12", 201, 44100.0f, 15000.0, 12.0},
                      FoldCase{"m201_44k_19k_p4", 201, 44100.0f, 19000.0, 4.0},
                      FoldCase{"m201_44k_21k_p1", 201, 44100.0f, 21000.0, 1.0},
                      FoldCase{"m201_48k_15k_p12", 201, 48000.0f, 15000.0, 12.0},
                      FoldCase{"m201_48k_23k_p1", 201, 48000.0f, 23000.0, 1.0},
                      FoldCase{"m203_44k_15k_p12", 203, 44100.0f, 15000.0, 12.0},
                      FoldCase{"m203_44k_19k_p4", 203, 44100.0f, 19000.0, 4.0},
                      FoldCase{"m205_48k_23k_p1", 205, 48000.0f, 23000.0, 1.0},
                      FoldCase{"m202_44k_12k_p24", 202, 44100.0f, 12000.0, 24.0},
                      FoldCase{"m204_48k_23k_p1", 204, 48000.0f, 23000.0, 1.0}),
    [](const ::testing::TestParamInfo<FoldCase> &info) { return std::string(info.param.name); });

// Power of x[from, from + length) in bands of 1/8 octave from 100 Hz to
// `top`, averaged over segments of 4096 with a Hann window.
std::vector<double> BandPowers(const std::vector<float> &x, long from, long length, double top, double rate)
{
    std::vector<double> edges;
    for (double f = 100.0; f < top; f *= std::pow(2.0, 1.0 / 8.0)) edges.push_back(f);
    std::vector<double> powers(edges.size() > 0 ? edges.size() - 1 : 0, 0.0);
    const long segment = 4096;
    for (long s = from; s + segment <= from + length; s += segment / 2) {
        std::vector<std::complex<double>> bins((size_t)segment);
        for (long i = 0; i < segment; ++i)
            bins[(size_t)i] = (0.5 - 0.5 * std::cos(2 * M_PI * i / segment)) * (double)x[(size_t)(s + i)];
        bins = ReferenceFft(bins, -1);
        for (size_t b = 0; b + 1 < edges.size(); ++b)
            for (long k = (long)std::ceil(edges[b] / rate * segment); k < edges[b + 1] / rate * segment; ++k)
                powers[b] += std::norm(bins[(size_t)k]);
    }
    return powers;
}

struct PassCase {
    long mode;
    int timeDomain;
    double pitch;
};

void PrintTo(const PassCase &c, std::ostream *os)
{
    *os << c.mode << " " << c.pitch;
}

class PassBand : public ::testing::TestWithParam<PassCase> {};

// Noise limited below 0.95 of the output's Nyquist frequency, through the
// spectral paths, which silence what lies above rate / (2·pitch) themselves,
// so that the on and off renders differ only by the filter (the windowed
// overlap-add of the time-domain bands makes content above it, which the
// filter removes on purpose): their output spectra agree within 0.1 dB per
// 1/8 octave up to 0.9 of the output's Nyquist frequency. The ripple of a
// filter 100 dB deep is below 1e-5 dB; 0.1 dB is far above it and far below
// the droop of a filter cut at the pass edge.
TEST_P(PassBand, IsFlat)
{
    const PassCase &c = GetParam();
    const double pitch = c.pitch;
    const double rate = 44100.0;
    const long frames = (long)(6 * rate);
    std::vector<std::complex<double>> spectrum((size_t)262144);
    uint32_t seed = 17;
    for (long i = 0; i < frames && i < 262144; ++i) {
        seed = seed * 1664525u + 1013904223u;
        spectrum[(size_t)i] = (double)(seed >> 8) / 16777216.0 - 0.5;
    }
    spectrum = ReferenceFft(spectrum, -1);
    const double keep = 0.95 * rate / (2.0 * pitch);
    for (size_t k = 1; k < spectrum.size(); ++k) {
        const double f = std::min(k, spectrum.size() - k) * rate / spectrum.size();
        if (f > keep) spectrum[k] = 0.0;
    }
    spectrum = ReferenceFft(spectrum, +1);
    std::vector<float> noise((size_t)frames);
    for (long i = 0; i < frames; ++i) noise[(size_t)i] = (float)(spectrum[(size_t)i].real() / spectrum.size() * 0.5);

    double offsetOff = 0.0, offsetOn = 0.0;
    const std::vector<float> off = Render(c.mode, (float)rate, pitch, false, noise, &offsetOff, c.timeDomain);
    const std::vector<float> on = Render(c.mode, (float)rate, pitch, true, noise, &offsetOn, c.timeDomain);
    // The same stretch of the signal in both: the filter delays it.
    const long shift = std::lround(offsetOn - offsetOff);
    const long from = (long)rate, length = (long)std::min(off.size(), on.size()) - 2 * (long)rate - shift;
    const std::vector<double> a = BandPowers(on, from + shift, length, 0.9 * rate / 2, rate);
    const std::vector<double> b = BandPowers(off, from, length, 0.9 * rate / 2, rate);
    double worst = 0.0;
    for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::fabs(10.0 * std::log10(a[k] / b[k])));
    std::printf("[pass band] pitch %g: largest difference %.4f dB\n", pitch, worst);
    EXPECT_LT(worst, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Pitches, PassBand,
                         ::testing::Values(PassCase{200, -1, 1.0595}, PassCase{200, -1, 2.0},
                                           PassCase{201, 0, 1.26}, PassCase{201, 0, 4.0}, PassCase{203, 0, 1.5}),
                         [](const ::testing::TestParamInfo<PassCase> &info) {
                             return "m" + std::to_string(info.param.mode) + "_p" +
                                    std::to_string((int)std::lround(info.param.pitch * 1000));
                         });

// A click moves by the limiter's delay, which the offset reports, to within
// one frame: the lag at which the on render best matches the off render
// (the off render's fold-over, which the on render lacks, does not move it).
TEST(BandLimit, ClickMovesByTheReportedDelay)
{
    for (double pitch : {0.8, 1.5, 3.0}) {
        std::vector<float> input(88200, 0.0f);
        input[44100] = 0.9f;
        double offsetOff = 0.0, offsetOn = 0.0;
        const std::vector<float> off = Render(201, 44100.0f, pitch, false, input, &offsetOff);
        const std::vector<float> on = Render(201, 44100.0f, pitch, true, input, &offsetOn);
        EXPECT_NEAR(offsetOn - offsetOff, BandLimiter::kDelay / pitch, 1e-9);
        const long expected = std::lround(offsetOn - offsetOff);
        long best = 0;
        double bestSum = -1e300;
        for (long lag = expected - 50; lag <= expected + 50; ++lag) {
            double sum = 0.0;
            for (size_t i = 0; i + lag < on.size() && i < off.size(); ++i)
                if ((long)i + lag >= 0) sum += (double)on[i + lag] * off[i];
            if (sum > bestSum) {
                bestSum = sum;
                best = lag;
            }
        }
        EXPECT_NEAR((double)best, offsetOn - offsetOff, 1.0) << pitch;
    }
}

// Off is the output without the limit, bit for bit; the switch keeps the
// properties' start-of-stream gate.
TEST(BandLimit, OffChangesNothingAndKeepsTheGate)
{
    std::vector<float> input(30000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = (float)std::sin(0.3 * i) * 0.5f;
    TralvoHandle h = TralvoCreateMultichannel(203, 301, 1, 44100.0f, Read, nullptr);
    EXPECT_FALSE(TralvoGetBandLimit(h));
    EXPECT_EQ(TralvoSetBandLimit(true, h), 0);
    EXPECT_EQ(TralvoSetBandLimit(false, h), 0);
    TralvoSetProperty(TralvoPropertyPitchFactor, 1.5L, h);
    Source source{&input};
    std::vector<float> a, buffer(512);
    float *channels[1] = {buffer.data()};
    while (TralvoProcess(channels, 512, &source, h) == 512) a.insert(a.end(), buffer.begin(), buffer.end());
    EXPECT_EQ(TralvoSetBandLimit(true, h), TralvoErrorUnavailable);
    EXPECT_FALSE(TralvoGetBandLimit(h));
    TralvoReset(true, h);
    EXPECT_EQ(TralvoSetBandLimit(true, h), 0);
    EXPECT_TRUE(TralvoGetBandLimit(h));
    TralvoDestroy(h);
    const std::vector<float> b = Render(203, 44100.0f, 1.5, false, input);
    ASSERT_GE(b.size(), a.size());
    EXPECT_EQ(FirstBitDifference(a.data(), b.data(), (long)a.size()), -1);
    EXPECT_EQ(TralvoSetBandLimit(true, nullptr), 0);
    EXPECT_FALSE(TralvoGetBandLimit(nullptr));
}

#if TRALVO_HAVE_SSE2
// The vector filters against their scalar twin, all bits.
TEST(BandLimit, FirKernelsMatchTheirTwin)
{
    BandLimiter limiter;
    ASSERT_TRUE(limiter.Init(1, 4096));
    const int64_t half = BandLimiter::kHalf;
    for (long count : {1L, 15L, 16L, 683L, 1024L}) {
        std::vector<float> x((size_t)(count + 2 * half - 2));
        uint32_t seed = (uint32_t)count;
        for (float &v : x) {
            seed = seed * 1664525u + 1013904223u;
            v = (float)((double)(seed >> 8) / 8388608.0 - 1.0);
        }
        const float *taps = limiter.bank + limiter.FilterIndex(1.7L) * half;
        std::vector<float> a((size_t)count), b((size_t)count);
        band_limit_fir_scalar(x.data(), taps, half, a.data(), count);
        band_limit_fir_sse2(x.data(), taps, half, b.data(), count);
        EXPECT_EQ(FirstBitDifference(a.data(), b.data(), count), -1) << "SSE2, " << count;
#if TRALVO_HAVE_AVX2
        if (simd_level() == SimdLevel::kAvx2) {
            band_limit_fir_avx2(x.data(), taps, half, b.data(), count);
            EXPECT_EQ(FirstBitDifference(a.data(), b.data(), count), -1) << "AVX2, " << count;
        }
#endif
    }
}
#endif

}  // namespace
