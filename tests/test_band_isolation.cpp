// Band isolation and envelope correction of StretchEngine::IsolateBand.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/StretchEngine.h"
#include "engine/zpf_lp.h"
#include "fft/FourierTransform.h"
#include "engine_ptr.h"
#include "test_util.h"
#include "tralvo.h"

namespace {

using Complex = std::complex<double>;

EnginePtr MakeEngine(long mode, bool atStreamStart)
{
    EnginePtr e(static_cast<StretchEngine *>(TralvoCreate(mode, 301, 1, 44100.0f, NoInput)));
    if (e) e->atStreamStart = atStreamStart;
    return e;
}

std::vector<double> MagnitudeSpectrum(const std::vector<float> &x)
{
    const std::vector<Complex> a = ReferenceFft(std::vector<Complex>(x.begin(), x.end()), -1);
    std::vector<double> m(a.size() / 2);
    for (size_t k = 0; k < m.size(); ++k) m[k] = std::abs(a[k]);
    return m;
}

// Deterministic uniform noise in [-1, 1).
std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> x(n);
    for (auto &v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = (float)((double)(seed >> 8) / 8388608.0 - 1.0);
    }
    return x;
}

// An impulse at the window's centre L/2 has |X_k| = 1 in every bin, so the
// magnitude spectrum of the isolated frame (L = N) is the band's bin gain.
std::vector<double> BinGains(StretchEngine &e, int64_t band)
{
    std::vector<float> frame(e.fftSize[band], 0.0f);
    frame[frame.size() / 2] = 1.0f;
    e.IsolateBand(frame.data(), band, false);
    return MagnitudeSpectrum(frame);
}

// FFT rounding of a unit-level frame: about log2(4096) = 12 stages of 2^-24
// relative error each, forward and back; 1e-5 leaves a margin of ~10.
constexpr double kRoundingTolerance = 1e-5;

TEST(BandIsolation, MatchesVectors)
{
    const std::vector<float> input = LoadF32("isolate_in.f32");
    ASSERT_EQ(input.size(), 4096u);
    struct Case {
        const char *file;
        int64_t band;
        bool atStreamStart;
        double formant;  // 0: no envelope correction
    } cases[] = {
        {"isolate_m203_band0_first.f32", 0, true, 0},       {"isolate_m203_band1_first.f32", 1, true, 0},
        {"isolate_m203_band3_first.f32", 3, true, 0},       {"isolate_m203_band0_later.f32", 0, false, 0},
        {"isolate_m203_band1_later.f32", 1, false, 0},      {"isolate_m203_band3_later.f32", 3, false, 0},
        {"isolate_m203_band0_formant1.4.f32", 0, false, 1.4}, {"isolate_m203_band0_formant0.6.f32", 0, false, 0.6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EnginePtr e = MakeEngine(203, true);
        ASSERT_TRUE(e);
        // As a host sets it: a double widened to long double.
        if (c.formant != 0) {
            ASSERT_EQ(TralvoSetProperty(TralvoPropertyFormantFactor, c.formant, e.get()), 0);
        }
        e->atStreamStart = c.atStreamStart;
        const std::vector<float> expected = LoadF32(c.file);
        std::vector<float> frame(input.begin(), input.begin() + e->fftSize[c.band]);
        ASSERT_EQ(expected.size(), frame.size());
        e->IsolateBand(frame.data(), c.band, c.formant != 0);
        EXPECT_EQ(FirstBitDifference(frame.data(), expected.data(), (long)frame.size()), -1);
    }
}

TEST(BandIsolation, BinGainsOfMode203LowBands)
{
    EnginePtr e = MakeEngine(203, false);
    ASSERT_TRUE(e);
    // Band 0 (0..300 Hz): bin 27 is the edge bin (300 / 10.7666 = 27.9), the
    // taper is 27 / 16 = 1 bin wide, so the cut is hard.
    const std::vector<double> band0 = BinGains(*e, 0);
    for (size_t k = 0; k < band0.size(); ++k)
        EXPECT_NEAR(band0[k], k <= 26 ? 1.0 : 0.0, kRoundingTolerance) << "band 0, bin " << k;

    // Band 1 (300..1300 Hz): lower edge hard at 27, upper edge bin 120 with
    // a taper 7 bins wide starting at 113.
    const std::vector<double> band1 = BinGains(*e, 1);
    for (size_t k = 0; k < band1.size(); ++k) {
        double gain = 0.0;
        if (k >= 27 && k <= 113) gain = 1.0;
        if (k >= 114 && k <= 119) gain = 1.0 - (double)(k - 113) / 7.0;
        EXPECT_NEAR(band1[k], gain, kRoundingTolerance) << "band 1, bin " << k;
    }
}

TEST(BandIsolation, AdjacentBandsAddUpToTheirUnion)
{
    const std::vector<float> input = Noise(4096, 7);
    // Mode 205 has three bands of 4096 (0..350, 350..600, 600..720 Hz); at
    // 600 Hz (bin 55) the tapers are 3 bins wide, at 350 Hz (bin 32) 2 bins.
    for (int64_t band : {0, 1}) {
        SCOPED_TRACE(band);
        EnginePtr e = MakeEngine(205, false);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->fftSize[band], 4096);
        ASSERT_EQ(e->fftSize[band + 1], 4096);
        std::vector<float> lower(input), upper(input), both(input);
        e->IsolateBand(lower.data(), band, false);
        e->IsolateBand(upper.data(), band + 1, false);
        // The union: band `band + 1` widened down to band `band`'s lower edge.
        e->scaledBandEdge[band + 1] = e->scaledBandEdge[band];
        e->IsolateBand(both.data(), band + 1, false);
        double maxError = 0.0, level = 0.0;
        for (size_t v = 0; v < input.size(); ++v) {
            maxError = std::fmax(maxError, std::fabs((double)lower[v] + upper[v] - both[v]));
            level = std::fmax(level, std::fabs((double)both[v]));
        }
        EXPECT_GT(level, 0.01);
        EXPECT_LT(maxError, kRoundingTolerance);
    }
}

// With the band widened past the Nyquist bin and no taper, the isolation
// only removes the Nyquist component: out = w * x - (X[N/2] / N) (-1)^v for
// v < L, where w is the window and X the transform of w * x zero-extended.
TEST(BandIsolation, WindowIsWelchWithFlatFirstHalfDuringFirstCall)
{
    for (int64_t band : {0, 3}) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(std::to_string(band) + (first ? " first" : " later"));
            EnginePtr e = MakeEngine(203, first);
            ASSERT_TRUE(e);
            e->scaledBandEdge[band] = 0.0f;
            e->scaledBandEdge[band + 1] = 30000.0f;
            e->edgeTaperDivisor = 1e9f;
            const int64_t length = e->fftSize[band];
            std::vector<float> frame(length, 1.0f);
            e->IsolateBand(frame.data(), band, false);

            std::vector<double> windowed(length);
            double nyquist = 0.0;
            for (int64_t v = 0; v < length; ++v) {
                const double q = (double)(v - length / 2) / (double)(length / 2);
                windowed[v] = first && v < length / 2 ? 1.0 : 1.0 - q * q;
                nyquist += (v % 2 ? -1.0 : 1.0) * windowed[v];
            }
            nyquist /= (double)e->maxFftSize;
            for (int64_t v = 0; v < length; ++v)
                ASSERT_NEAR(frame[v], windowed[v] - (v % 2 ? -nyquist : nyquist), kRoundingTolerance) << v;
        }
    }
}

TEST(BandIsolation, SilenceStaysSilent)
{
    for (double formant : {1.0, 1.4, 0.6, 4.0}) {
        for (int64_t band = 0; band < 4; ++band) {
            SCOPED_TRACE(std::to_string(formant) + " band " + std::to_string(band));
            EnginePtr e = MakeEngine(203, false);
            ASSERT_TRUE(e);
            e->formantFactor = formant;
            std::vector<float> frame(e->fftSize[band], 0.0f);
            e->IsolateBand(frame.data(), band, formant != 1.0);
            for (float v : frame) ASSERT_EQ(v, 0.0f);
            // 0 / 0 would be NaN: the ratio of a silent bin is 1 (smoothed,
            // so only clear of the filter's ends is it 1 to rounding).
            if (formant != 1.0) {
                for (int64_t t = 0; t < e->maxFftSize / 2; ++t) ASSERT_TRUE(std::isfinite(e->envelope[t])) << t;
                for (int64_t t = 200; t < e->maxFftSize / 2 - 200; ++t) ASSERT_NEAR(e->envelope[t], 1.0f, 1e-5) << t;
            }
        }
    }
}

// The smoothed envelope of a frame as the correction computes it, from the
// transform of the Welch-windowed frame (not at stream start).
std::vector<float> SmoothedEnvelope(StretchEngine &e, const std::vector<float> &x)
{
    const int64_t n = e.maxFftSize;
    std::vector<float> spectrum(2 * n, 0.0f);
    for (size_t v = 0; v < x.size(); ++v) {
        const float q = (float)((double)((int64_t)v - n / 2) / (double)(n / 2));
        spectrum[2 * v] = (1.0f - q * q) * x[v];
    }
    FourierTransform transform(n);
    transform.Forward(spectrum.data(), (int)n);
    std::vector<float> env(n / 2);
    for (int64_t t = 0; t < n / 2; ++t)
        env[t] = std::sqrt(spectrum[2 * t] * spectrum[2 * t] + spectrum[2 * t + 1] * spectrum[2 * t + 1]);
    zpf_lp(env.data(), (long)env.size(), 2000.0f, 0.25f, 44100.0f, 1);
    return env;
}

TEST(BandIsolation, EnvelopeWarpByFactorsTwoAndHalf)
{
    const std::vector<float> input = Noise(4096, 11);
    const int64_t half = 2048;

    // Factor 2: num = 1024, den = 2048, r = 0.5: the warped envelope at bin u
    // is the old one at u / 2, exact at even bins, the midpoint at odd bins.
    {
        EnginePtr e = MakeEngine(203, false);
        ASSERT_TRUE(e);
        e->formantFactor = 2.0L;
        const std::vector<float> env = SmoothedEnvelope(*e, input);
        std::vector<float> frame(input);
        e->IsolateBand(frame.data(), 0, true);
        for (int64_t u = 0; u < half; ++u) {
            const double expected = u % 2 ? 0.5 * ((double)env[u / 2] + env[u / 2 + 1]) : env[u / 2];
            ASSERT_NEAR(e->warpedEnvelope[u], expected, 1e-6 * expected) << u;
        }
    }
    // Factor 0.5: num = 2048, den = 1024, r = 2: bin u takes the old bin 2u,
    // and bins 1024 and above are left at 0.
    {
        EnginePtr e = MakeEngine(203, false);
        ASSERT_TRUE(e);
        e->formantFactor = 0.5L;
        const std::vector<float> env = SmoothedEnvelope(*e, input);
        std::vector<float> frame(input);
        e->IsolateBand(frame.data(), 0, true);
        for (int64_t u = 0; u < half; ++u)
            ASSERT_EQ(e->warpedEnvelope[u], u < half / 2 ? env[2 * u] : 0.0f) << u;
        // The ratio is 0 from bin 1024 on before its smoothing; well above the
        // edge the smoothed ratio has decayed to nothing.
        for (int64_t t = 1200; t < half; ++t) ASSERT_LT(std::fabs(e->envelope[t]), 1e-3f) << t;
    }
}

// Shifts bins 0 .. N/2 - 1 only, with the band widened to the whole range:
// the output spectrum is the corrected spectrum.
void WidenToFullBand(StretchEngine &e)
{
    e.scaledBandEdge[0] = 0.0f;
    e.scaledBandEdge[1] = 30000.0f;
    e.edgeTaperDivisor = 1e9f;
}

TEST(BandIsolation, MagnitudesScaledByRootOfInverseFactor)
{
    // A centred impulse has a flat envelope; at factor 4 the warped envelope
    // (old bin u / 4) and the ratio are 1 wherever both are clear of the
    // filter's run-in at bin 0 and run-out at bin N/2, so magnitudes come out
    // at sqrt(1/4) = 0.5.
    EnginePtr e = MakeEngine(203, false);
    ASSERT_TRUE(e);
    WidenToFullBand(*e);
    e->formantFactor = 4.0L;
    std::vector<float> frame(4096, 0.0f);
    frame[2048] = 1.0f;
    e->IsolateBand(frame.data(), 0, true);
    const std::vector<double> gains = MagnitudeSpectrum(frame);
    // The smoothing's run-in from the zeros below bin 0 decays with a time
    // constant of about 13 bins (the slower pole of the Q = 0.25 section at
    // 2000 of 44100), so at bin 100, which bin 400 takes after the warp, it
    // still leaves about 1e-4 of the level: 1e-3 covers it.
    for (size_t k = 400; k < 1800; ++k) ASSERT_NEAR(gains[k], 0.5, 1e-3) << k;
}

// Frequency of the largest bin between lo and hi Hz, refined by a parabola
// through the log magnitudes of that bin and its neighbours.
double SpectralPeak(const std::vector<double> &magnitude, double binWidth, double lo, double hi)
{
    size_t best = (size_t)(lo / binWidth);
    for (size_t k = best; k <= (size_t)(hi / binWidth); ++k)
        if (magnitude[k] > magnitude[best]) best = k;
    const double a = std::log(magnitude[best - 1]), b = std::log(magnitude[best]), c = std::log(magnitude[best + 1]);
    return (best + 0.5 * (a - c) / (a - 2.0 * b + c)) * binWidth;
}

TEST(BandIsolation, FormantFactorMovesEnvelope)
{
    // A short pulse centred in the one 2048-frame band of mode 201 whose
    // spectrum is a smooth envelope with formants at 800 and 2400 Hz, moved
    // by the factors 1.5 and 1 / 1.5.
    constexpr double kRate = 44100.0;
    constexpr size_t kLength = 2048;
    auto formants = [](double f) {
        return std::exp(-std::pow((f - 800.0) / 400.0, 2)) + 0.7 * std::exp(-std::pow((f - 2400.0) / 500.0, 2)) +
               0.02;
    };
    std::vector<float> pulse(kLength, 0.0f);
    for (size_t k = 1; k < kLength / 2; ++k) {
        const double f = k * kRate / kLength;
        for (size_t v = 0; v < kLength; ++v)
            pulse[v] += (float)(0.01 * formants(f) * std::cos(2.0 * M_PI * f * ((double)v - kLength / 2.0) / kRate));
    }
    auto peaks = [&](double factor) {
        EnginePtr e = MakeEngine(201, false);
        e->formantFactor = factor;
        std::vector<float> frame(pulse);
        e->IsolateBand(frame.data(), 0, factor != 1.0);
        const std::vector<double> m = MagnitudeSpectrum(frame);
        const double binWidth = kRate / kLength;
        return std::make_pair(SpectralPeak(m, binWidth, 400.0 * factor, 1300.0 * factor),
                              SpectralPeak(m, binWidth, 1900.0 * factor, 3000.0 * factor));
    };
    const auto in = peaks(1.0);
    EXPECT_NEAR(in.first, 800.0, 0.02 * 800.0);
    EXPECT_NEAR(in.second, 2400.0, 0.02 * 2400.0);
    // The correction scales the bins by the ratio of the warped to the
    // smoothed envelope, itself smoothed: the envelope's low-pass has tails
    // of about 140 Hz and the ratio's spans about 480 Hz, so the ratio is
    // flatter than the envelopes' and a formant moves by less than the full
    // factor unless it is broad against them (measured here: 1.21 and 1.58
    // for 1.5). The peaks must move the right way by at least 15 % and by no
    // more than 10 % beyond the factor.
    for (double factor : {1.5, 1.0 / 1.5}) {
        const auto out = peaks(factor);
        std::printf("[formant %.3f] peaks %.1f and %.1f Hz move to %.1f and %.1f Hz\n", factor, in.first, in.second,
                    out.first, out.second);
        const double up = factor > 1.0 ? 1.0 : -1.0;
        for (double ratio : {out.first / in.first, out.second / in.second}) {
            EXPECT_GE(up * std::log(ratio), std::log(1.15)) << factor;
            EXPECT_LE(up * std::log(ratio), std::log(1.1 * 1.5)) << factor;
        }
    }
}

// ---------------------------------------------------------------------------
// The pruned transforms of the isolation against whole transforms (the
// transform object's `pruning` off): all bits of the isolated frame, and of
// the envelope magnitudes the correction leaves, on every band.

struct IsolationCase {
    long mode;
    float rate;
    double formant;
    bool firstFrame;
};

void PrintTo(const IsolationCase &c, std::ostream *os)
{
    *os << "mode " << c.mode << " at " << c.rate << " Hz, formant factor " << c.formant
        << (c.firstFrame ? ", first frame" : ", later frame");
}

std::string IsolationCaseName(const ::testing::TestParamInfo<IsolationCase> &info)
{
    const IsolationCase &c = info.param;
    char name[64];
    std::snprintf(name, sizeof name, "m%ld_%ld_formant%ld_%s", c.mode, (long)c.rate, (long)(c.formant * 10 + 0.5),
                  c.firstFrame ? "first" : "later");
    return name;
}

std::vector<IsolationCase> IsolationCases()
{
    std::vector<IsolationCase> cases;
    for (long mode : {200L, 201L, 202L, 203L, 204L, 205L})
        for (float rate : {44100.0f, 48000.0f})
            for (double formant : {1.0, 0.6, 1.4})
                for (bool first : {true, false}) {
                    // The single-band modes isolate only to correct the envelope.
                    if (mode <= 201 && formant == 1.0) continue;
                    cases.push_back({mode, rate, formant, first});
                }
    return cases;
}

EnginePtr MakeIsolationEngine(const IsolationCase &c)
{
    EnginePtr e(static_cast<StretchEngine *>(TralvoCreate(c.mode, 301, 1, c.rate, NoInput)));
    if (!e) return e;
    if (TralvoSetProperty(TralvoPropertyFormantFactor, c.formant, e.get()) != 0) return EnginePtr();
    e->atStreamStart = c.firstFrame;
    return e;
}

// Frames that reach the transform's corner cases: noise, silence, noise
// with −0 samples (every third, and the first) and a frame of −0 only.
std::vector<std::pair<const char *, std::vector<float>>> IsolationFrames(size_t n)
{
    std::vector<float> signedZeros = Noise(n, 23);
    for (size_t v = 0; v < n; v += 3) signedZeros[v] = -0.0f;
    return {{"noise", Noise(n, 21)},
            {"silence", std::vector<float>(n, 0.0f)},
            {"noise with -0", signedZeros},
            {"all -0", std::vector<float>(n, -0.0f)}};
}

class PrunedIsolation : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(PrunedIsolation, EveryBandHasTheBitsOfWholeTransforms)
{
    const IsolationCase &c = GetParam();
    EnginePtr pruned = MakeIsolationEngine(c), whole = MakeIsolationEngine(c);
    ASSERT_TRUE(pruned && whole);
    whole->fourierTransform->pruning = false;
    const bool formantActive = c.formant != 1.0;
    const int64_t n = pruned->maxFftSize;
    for (const auto &signal : IsolationFrames((size_t)n)) {
        for (int64_t band = 0; band < pruned->bandCount; ++band) {
            SCOPED_TRACE(std::string(signal.first) + ", band " + std::to_string(band));
            const size_t length = (size_t)pruned->fftSize[band];
            std::vector<float> a(signal.second.begin(), signal.second.begin() + length), b = a;
            pruned->IsolateBand(a.data(), band, formantActive);
            whole->IsolateBand(b.data(), band, formantActive);
            ASSERT_EQ(FirstBitDifference(a.data(), b.data(), (long)length), -1);
            if (formantActive) {
                ASSERT_EQ(FirstBitDifference(pruned->envelopeMagnitude, whole->envelopeMagnitude, (long)(n / 2)), -1);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PrunedIsolation, ::testing::ValuesIn(IsolationCases()), IsolationCaseName);

}  // namespace
